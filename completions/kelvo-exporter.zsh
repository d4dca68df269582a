#compdef kelvo-exporter
# zsh completion for kelvo-exporter
_arguments \
  '(--textfile --interval --once)--listen[serve /metrics over HTTP there]:address\:port:(127.0.0.1\:9561 \[\:\:1\]\:9561 0.0.0.0\:9561)' \
  '(--listen)--textfile[write the metrics to a file for node_exporter]:file:_files' \
  '(--listen --once)--interval[seconds between writes]:seconds:' \
  '(--listen --interval)--once[write once and exit]' \
  '--scrape-timeout[bound of one reading, in seconds]:seconds:' \
  '(- *)--help[print the usage text]' \
  '(- *)--version[print the version]'
