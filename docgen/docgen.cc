// Writes the parts of kelvo-ctrl's manual and shell completions that come
// from the option table: a template's line "@OPTION_TABLE@" is replaced by the
// table in the form of the output's kind, every other line is copied.
//
//   kelvo_docgen man|bash|zsh|fish TEMPLATE OUT
#include <cstdio>
#include <cstring>

#include "option_table.h"

namespace {

const char* complete_kind(Complete c) {
    switch (c) {
        case Complete::none: return "text";
        case Complete::file: return "file";
        case Complete::directory: return "directory";
        case Complete::card: return "card";
        case Complete::vm: return "vm";
        case Complete::session: return "session";
        case Complete::collector: return "collector";
        case Complete::category: return "category";
    }
    return "text";
}

// What follows the option on the command line: "none" for a flag, the
// completion kind for a required argument, "optional:KIND" for an argument
// attached with "=" only.
void write_kind(std::FILE* out, const OptionSpec& p) {
    if (p.has_arg == no_argument)
        std::fputs("none", out);
    else if (p.has_arg == optional_argument)
        std::fprintf(out, "optional:%s", complete_kind(p.complete));
    else
        std::fputs(complete_kind(p.complete), out);
}

// Text for mdoc: a backslash escaped, every "-" a minus sign.
void roff_text(std::FILE* out, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\\')
            std::fputs("\\e", out);
        else if (*p == '-')
            std::fputs("\\-", out);
        else
            std::fputc(*p, out);
    }
}

// A description as text lines of at most about 72 bytes, broken at blanks.
void roff_paragraph(std::FILE* out, const char* text) {
    constexpr std::size_t kWidth = 72;
    const char* p = text;
    while (*p != '\0') {
        std::size_t n = std::strlen(p);
        if (n > kWidth) {
            n = kWidth;
            while (n > 0 && p[n] != ' ') --n;
            if (n == 0) n = std::strcspn(p, " ");
        }
        char line[256];
        std::snprintf(line, sizeof line, "%.*s", static_cast<int>(n), p);
        roff_text(out, line);
        std::fputc('\n', out);
        p += n;
        while (*p == ' ') ++p;
    }
}

// The OPTIONS section in mdoc: one tagged list per group.
void write_man(std::FILE* out) {
    for (const GroupTitle& g : kGroupTitles) {
        std::fputs(".Ss ", out);
        roff_text(out, g.title);
        std::fputs("\n.Bl -tag -width Ds\n", out);
        for (const OptionSpec& p : kOptionSpecs) {
            if (!p.primary || p.group != g.group) continue;
            std::fputs(".It", out);
            bool first = true;
            for (const OptionSpec& s : kOptionSpecs) {
                if (s.id != p.id) continue;
                std::fputs(first ? " Fl " : " , Fl ", out);
                first = false;
                if (std::strlen(s.name) > 1) std::fputs("\\-", out);  // Fl adds the first dash
                roff_text(out, s.name);
            }
            if (p.has_arg == required_argument) {
                std::fputs(" Ar ", out);
                roff_text(out, p.arg_name);
            } else if (p.has_arg == optional_argument) {
                std::fputs(" Ns Op = Ns Ar ", out);
                roff_text(out, p.arg_name);
            }
            std::fputc('\n', out);
            roff_paragraph(out, p.help);
        }
        std::fputs(".El\n", out);
    }
}

// Shell data shared by bash and zsh: the names in table order, each name's
// option (its first name), each option's kind and description.
void write_shell_arrays(std::FILE* out, bool zsh) {
    std::fputs("_kelvo_ctrl_names=(", out);
    for (const OptionSpec& s : kOptionSpecs) std::fprintf(out, "%s%s", &s == kOptionSpecs ? "" : " ", s.name);
    std::fputs(")\n", out);
    // Associative arrays as key/value pairs, which every zsh and bash 4 read.
    std::fputs(zsh ? "typeset -gA _kelvo_ctrl_id _kelvo_ctrl_kind _kelvo_ctrl_help\n"
                   : "declare -gA _kelvo_ctrl_id _kelvo_ctrl_kind\n",
               out);
    const char* open = zsh ? "" : "[";
    const char* close = zsh ? " " : "]=";
    std::fputs("_kelvo_ctrl_id=(", out);
    for (const OptionSpec& s : kOptionSpecs) std::fprintf(out, " %s%s%s%s", open, s.name, close, primary_spec(s.id).name);
    std::fputs(" )\n_kelvo_ctrl_kind=(", out);
    for (const OptionSpec& p : kOptionSpecs) {
        if (!p.primary) continue;
        std::fprintf(out, " %s%s%s", open, p.name, close);
        write_kind(out, p);
    }
    std::fputs(" )\n", out);
    if (!zsh) return;
    std::fputs("_kelvo_ctrl_help=(\n", out);
    for (const OptionSpec& p : kOptionSpecs) {
        if (!p.primary) continue;
        std::fprintf(out, "  %s '", p.name);
        for (const char* c = p.help; *c != '\0'; ++c) {
            if (*c == '\'')
                std::fputs("'\\''", out);
            else
                std::fputc(*c, out);
        }
        std::fputs("'\n", out);
    }
    std::fputs(")\n", out);
}

// fish: one complete line per option, with its names, its argument and its
// description; dynamic values come from the script's functions.
void write_fish(std::FILE* out) {
    for (const OptionSpec& p : kOptionSpecs) {
        if (!p.primary) continue;
        std::fputs("complete -c kelvo-ctrl", out);
        for (const OptionSpec& s : kOptionSpecs) {
            if (s.id != p.id) continue;
            // One letter: -X; longer names are written after two dashes and
            // also accepted after one (fish's old-style options).
            if (std::strlen(s.name) == 1)
                std::fprintf(out, " -s %s", s.name);
            else
                std::fprintf(out, " -l %s -o %s", s.name, s.name);
        }
        if (p.has_arg == required_argument) {
            switch (p.complete) {
                case Complete::file: std::fputs(" -r -F", out); break;
                case Complete::directory: std::fputs(" -x -a '(__fish_complete_directories)'", out); break;
                case Complete::none: std::fputs(" -x", out); break;
                default: std::fprintf(out, " -x -a '(__kelvo_ctrl_values %s)'", complete_kind(p.complete));
            }
        } else if (p.has_arg == optional_argument) {
            std::fprintf(out, " -a '(__kelvo_ctrl_values %s)'", complete_kind(p.complete));
        }
        std::fputs(" -d '", out);
        for (const char* c = p.help; *c != '\0'; ++c) {
            if (*c == '\'' || *c == '\\') std::fputc('\\', out);
            std::fputc(*c, out);
        }
        std::fputs("'\n", out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s man|bash|zsh|fish TEMPLATE OUT\n", argv[0]);
        return 2;
    }
    const char* kind = argv[1];
    std::FILE* in = std::fopen(argv[2], "r");
    if (in == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[3], "w");
    if (out == nullptr) {
        std::perror(argv[3]);
        std::fclose(in);
        return 1;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        if (std::strcmp(line, "@OPTION_TABLE@\n") != 0) {
            std::fputs(line, out);
            continue;
        }
        if (std::strcmp(kind, "man") == 0)
            write_man(out);
        else if (std::strcmp(kind, "bash") == 0)
            write_shell_arrays(out, false);
        else if (std::strcmp(kind, "zsh") == 0)
            write_shell_arrays(out, true);
        else
            write_fish(out);
    }
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
