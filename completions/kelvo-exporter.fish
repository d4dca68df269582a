# fish completion for kelvo-exporter
complete -c kelvo-exporter -f
complete -c kelvo-exporter -l listen -x -a '127.0.0.1:9561 [::1]:9561 0.0.0.0:9561' -d 'Serve /metrics over HTTP there'
complete -c kelvo-exporter -l textfile -r -F -d 'Write the metrics to a file for node_exporter'
complete -c kelvo-exporter -l interval -x -d 'Seconds between writes'
complete -c kelvo-exporter -l once -d 'Write once and exit'
complete -c kelvo-exporter -l scrape-timeout -x -d 'Bound of one reading, in seconds'
complete -c kelvo-exporter -l help -d 'Print the usage text'
complete -c kelvo-exporter -l version -d 'Print the version'
