/*
 * Writes the help and version texts to the stream the caller chose. The help is built from the
 * shared option table: for each group title the whole table is walked again, so rows appear under
 * their group in table order. Nothing is stored between calls.
 */
#include "option_help.h"

#include <cstring>

#include "version.h"

namespace {

// Field width of a label. With the two-blank indent, the help text starts after 32 characters.
constexpr int kLabelWidth = 30;

}  // namespace

void print_full_help(std::FILE* out, const char* prog) {
    std::fprintf(out,
                 "Usage: %s OPTION...\n"
                 "Control and monitoring of ZOLT6100 display-offload cards through the driver's device /dev/kelvo.\n"
                 "Each run performs one command. An option may be written after one dash or two and shortened to\n"
                 "any unambiguous prefix; its argument follows as the next word or after \"=\" (the category of -C\n"
                 "only as -C=CATEGORY).\n",
                 prog);
    for (const GroupTitle& g : kGroupTitles) {
        std::fprintf(out, "\n%s:\n", g.title);
        for (const OptionRow& s : kOptionRows) {
            // Rows not marked primary are left out of the listing.
            if (!s.primary || s.group != g.group) continue;
            char label[96];
            int n = static_cast<int>(option_label(s, label, sizeof label));
            // A label of 28 characters still shares the line and keeps two blanks before the help;
            // one of 29 gets its own line, with the help below in the usual column.
            if (n < kLabelWidth - 1)
                std::fprintf(out, "  %-*s%s\n", kLabelWidth, label, s.help);
            else
                std::fprintf(out, "  %s\n  %-*s%s\n", label, kLabelWidth, "", s.help);
        }
    }
    // The %1$s form takes prog by position, so one argument fills all six example lines.
    std::fprintf(out,
                 "\nExamples:\n"
                 "  %1$s --show-devices              list the cards and their states\n"
                 "  %1$s -I                          driver and card information\n"
                 "  %1$s -V                          VMs, sessions and displays\n"
                 "  %1$s -d 1 -i -f -t 500           image-function DMA statistics every 500 ms\n"
                 "  %1$s -d 1 -F image.bin --dry-run check an image and the card, write nothing\n"
                 "  %1$s -I --json | jq '.cards[]'   the cards as JSON\n"
                 "\nExit status: 0 when the command succeeded, 1 when it or an option was refused or failed.\n"
                 "The manual kelvo-ctrl(1) has the details.\n",
                 prog);
}

void print_version(std::FILE* out) {
    std::fprintf(out, "kelvo-ctrl %s (revision %s)\n", kKelvoVersion, kKelvoRevision);
}
