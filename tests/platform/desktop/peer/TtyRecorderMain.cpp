// Runs inside a terminal emulator: puts the terminal in raw mode and appends
// every byte it receives to the file named by its argument, so a test sees
// exactly what was typed or pasted into the terminal. The file is created
// empty at start-up to tell the test the terminal is ready.

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 2;
    }
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
    const int out = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (out < 0) {
        return 1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        if (::write(out, buffer, size_t(n)) != n) {
            break;
        }
    }
    ::close(out);
    return 0;
}
