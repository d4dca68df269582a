// Writes the parts of kelvo-ctrl's manual and shell completions that come
// from the option table: a template's line "@OPTION_TABLE@" is replaced by the
// table in the form of the output's kind, every other line is copied. Built
// once per program with a table: KELVO_OPTIONS_DEF names its rows,
// KELVO_DOC_PROGRAM the program, KELVO_DOC_IDENT the prefix of the shell
// names, KELVO_DOC_ONE_DASH whether long names are also taken after one dash.
//
//   kelvo_docgen man|bash|zsh|fish TEMPLATE OUT [README]
//
// For the manual, a line "@EXIT_STATUS@" becomes the README's section "Exit
// statuses".
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kelvo/option_table.h"

#ifndef KELVO_DOC_PROGRAM
#define KELVO_DOC_PROGRAM "kelvo-ctrl"
#define KELVO_DOC_IDENT "kelvo_ctrl"
#define KELVO_DOC_ONE_DASH 1
#endif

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
void write_kind(std::FILE* out, const OptionRow& p) {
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

// A line of text for mdoc: escaped, without Markdown's code marks, and
// guarded when it would start like a request.
void mdoc_line(std::FILE* out, const char* text) {
    if (*text == '.' || *text == '\'') std::fputs("\\&", out);
    char plain[4096];
    std::size_t n = 0;
    for (const char* p = text; *p != '\0' && n + 1 < sizeof plain; ++p) {
        if (*p != '`') plain[n++] = *p;
    }
    plain[n] = '\0';
    roff_text(out, plain);
    std::fputc('\n', out);
}

// Where the first sentence of text ends inside it (after its punctuation and
// closing marks, before the blank and a capital), or 0.
std::size_t sentence_end(const char* text) {
    for (std::size_t i = 1; text[i] != '\0'; ++i) {
        if (text[i] != '.' && text[i] != '!' && text[i] != '?') continue;
        std::size_t j = i + 1;
        while (text[j] == ')' || text[j] == '"' || text[j] == '\'') ++j;
        if (text[j] == ' ' && text[j + 1] >= 'A' && text[j + 1] <= 'Z') return j;
    }
    return 0;
}

// A paragraph of README text as mdoc lines of about 72 bytes, each sentence
// on a line of its own.
void mdoc_paragraph(std::FILE* out, const char* text) {
    constexpr std::size_t kWidth = 72;
    const char* p = text;
    while (*p != '\0') {
        std::size_t n = std::strlen(p);
        std::size_t end = sentence_end(p);
        if (end != 0 && end <= kWidth) {
            n = end;
        } else if (n > kWidth) {
            n = kWidth;
            while (n > 0 && p[n] != ' ') --n;
            if (n == 0) n = std::strcspn(p, " ");
        }
        char line[4096];
        std::snprintf(line, sizeof line, "%.*s", static_cast<int>(n), p);
        mdoc_line(out, line);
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
        for (const OptionRow& p : kOptionRows) {
            if (!p.primary || p.group != g.group) continue;
            std::fputs(".It", out);
            bool first = true;
            for (const OptionRow& s : kOptionRows) {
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
            mdoc_paragraph(out, p.help);
        }
        std::fputs(".El\n", out);
    }
}

// The cells of a Markdown table row "| a | b | c |", trimmed.
int table_cells(const char* row, char (*cells)[4096], int max) {
    int n = 0;
    const char* p = row + 1;
    while (*p != '\0' && *p != '\n' && n < max) {
        const char* end = std::strchr(p, '|');
        if (end == nullptr) break;
        const char* b = p;
        const char* e = end;
        while (b < e && *b == ' ') ++b;
        while (e > b && e[-1] == ' ') --e;
        std::snprintf(cells[n++], 4096, "%.*s", static_cast<int>(e - b), b);
        p = end + 1;
    }
    return n;
}

// One row of an exit-status table: the command, then what gives 0 and 1.
void write_status_row(std::FILE* out, const char (*cells)[4096]) {
    std::fputs(".It Xo\n", out);
    mdoc_paragraph(out, cells[0]);
    std::fputs(".Xc\n.Bl -tag -width 2n -compact\n", out);
    for (int status = 1; status <= 2; ++status) {
        if (cells[status][0] == '\0') continue;
        std::fprintf(out, ".It %d\n", status - 1);
        mdoc_paragraph(out, cells[status]);
    }
    std::fputs(".El\n", out);
}

// The README's section "## Exit statuses" as the manual's EXIT STATUS: its
// paragraphs, and each table ("Command | 0 | 1") as a list of commands with
// what gives each status.
bool write_exit_status(std::FILE* out, const char* readme_path) {
    std::FILE* in = std::fopen(readme_path, "r");
    if (in == nullptr) return false;
    static char line[65536];
    static char para[65536];
    para[0] = '\0';
    bool in_section = false, in_list = false, any = false, first = true;
    auto flush = [&]() {
        if (para[0] == '\0') return;
        std::size_t n = std::strlen(para);
        if (n > 0 && para[n - 1] == ':') {  // the title of the table that follows
            para[n - 1] = '\0';
            std::fputs(".Ss ", out);
            mdoc_line(out, para);
        } else {
            if (!first) std::fputs(".Pp\n", out);
            mdoc_paragraph(out, para);
        }
        first = false;
        para[0] = '\0';
    };
    while (std::fgets(line, sizeof line, in) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        if (std::strncmp(line, "## ", 3) == 0) {
            if (in_section) break;
            in_section = std::strcmp(line, "## Exit statuses") == 0;
            continue;
        }
        if (!in_section) continue;
        any = true;
        if (line[0] == '|') {
            static char cells[3][4096];
            if (table_cells(line, cells, 3) != 3 || std::strcmp(cells[0], "Command") == 0 ||
                std::strncmp(cells[0], "---", 3) == 0)
                continue;
            flush();
            first = false;
            if (!in_list) std::fputs(".Bl -tag -width Ds\n", out);
            in_list = true;
            write_status_row(out, cells);
            continue;
        }
        if (in_list) {
            std::fputs(".El\n", out);
            in_list = false;
        }
        if (line[0] == '\0') {
            flush();
            continue;
        }
        // The line joins the paragraph, cut where the buffer ends.
        std::size_t used = std::strlen(para);
        if (used > 0 && used + 1 < sizeof para) para[used++] = ' ';
        std::size_t n = std::min(std::strlen(line), sizeof para - 1 - used);
        std::memcpy(para + used, line, n);
        para[used + n] = '\0';
    }
    if (in_list) std::fputs(".El\n", out);
    flush();
    std::fclose(in);
    return any;
}

// Shell data shared by bash and zsh: the names in table order, each name's
// option (its first name), each option's kind and description.
void write_shell_arrays(std::FILE* out, bool zsh) {
    std::fputs("_" KELVO_DOC_IDENT "_names=(", out);
    for (const OptionRow& s : kOptionRows) std::fprintf(out, "%s%s", &s == kOptionRows ? "" : " ", s.name);
    std::fputs(")\n", out);
    // Associative arrays as key/value pairs, which every zsh and bash 4 read.
    std::fputs(zsh ? "typeset -gA _" KELVO_DOC_IDENT "_id _" KELVO_DOC_IDENT "_kind _" KELVO_DOC_IDENT "_help\n"
                   : "declare -gA _" KELVO_DOC_IDENT "_id _" KELVO_DOC_IDENT "_kind\n",
               out);
    const char* open = zsh ? "" : "[";
    const char* close = zsh ? " " : "]=";
    std::fputs("_" KELVO_DOC_IDENT "_id=(", out);
    for (const OptionRow& s : kOptionRows) std::fprintf(out, " %s%s%s%s", open, s.name, close, primary_row(s.id).name);
    std::fputs(" )\n_" KELVO_DOC_IDENT "_kind=(", out);
    for (const OptionRow& p : kOptionRows) {
        if (!p.primary) continue;
        std::fprintf(out, " %s%s%s", open, p.name, close);
        write_kind(out, p);
    }
    std::fputs(" )\n", out);
    if (!zsh) return;
    std::fputs("_" KELVO_DOC_IDENT "_help=(\n", out);
    for (const OptionRow& p : kOptionRows) {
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
    for (const OptionRow& p : kOptionRows) {
        if (!p.primary) continue;
        std::fputs("complete -c " KELVO_DOC_PROGRAM, out);
        for (const OptionRow& s : kOptionRows) {
            if (s.id != p.id) continue;
            // One letter: -X; longer names are written after two dashes and
            // also accepted after one (fish's old-style options).
            if (std::strlen(s.name) == 1)
                std::fprintf(out, " -s %s", s.name);
            else if (KELVO_DOC_ONE_DASH)
                std::fprintf(out, " -l %s -o %s", s.name, s.name);
            else
                std::fprintf(out, " -l %s", s.name);
        }
        if (p.has_arg == required_argument) {
            switch (p.complete) {
                case Complete::file: std::fputs(" -r -F", out); break;
                case Complete::directory: std::fputs(" -x -a '(__fish_complete_directories)'", out); break;
                case Complete::none: std::fputs(" -x", out); break;
                default: std::fprintf(out, " -x -a '(__" KELVO_DOC_IDENT "_values %s)'", complete_kind(p.complete));
            }
        } else if (p.has_arg == optional_argument) {
            std::fprintf(out, " -a '(__" KELVO_DOC_IDENT "_values %s)'", complete_kind(p.complete));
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
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s man|bash|zsh|fish TEMPLATE OUT [README]\n", argv[0]);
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
        if (std::strcmp(line, "@EXIT_STATUS@\n") == 0) {
            if (argc != 5 || !write_exit_status(out, argv[4])) {
                std::fprintf(stderr, "%s: no \"Exit statuses\" section to read\n", argv[0]);
                std::fclose(in);
                std::fclose(out);
                return 1;
            }
            continue;
        }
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
