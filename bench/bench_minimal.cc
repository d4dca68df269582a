// The minimal C++ program that the tool's start-up is measured against: it
// writes a text of the usage text's size (the first argument, in bytes) to
// standard error in lines, as the tool does when it has no argument.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    long left = argc > 1 ? std::atol(argv[1]) : 0;
    static const char kLine[] = "       -X  a line of about the length of one line of the usage text.\n";
    for (; left > 0; left -= static_cast<long>(sizeof kLine - 1)) std::fputs(kLine, stderr);
    return 0;
}
