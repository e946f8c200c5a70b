/*
 * Reads command-line input from standard input. StandardTerminal decides once, at construction,
 * whether standard input is a terminal. Only then are prompts written to standard error and secret
 * lines read with echo off, through an EchoOff guard that turns echo back on when it ends, or when
 * SIGINT, SIGTERM or SIGQUIT arrives while it is alive.
 */
#include "ledgerist/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace corvane::ledgerist {
namespace {

// The settings to put back should a signal end the program while echo is off.
termios g_saved;
struct sigaction g_oldInt, g_oldTerm, g_oldQuit;

// Puts the saved settings back, restores the signal's default action and raises the signal again,
// so the program still ends as that signal would end it, but with echo on.
void RestoreAndRaise(int signal) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(signal, &standard, nullptr);
  raise(signal);
}

// Switches echo off on standard input for its lifetime.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    struct sigaction restore {};
    restore.sa_handler = RestoreAndRaise;
    sigaction(SIGINT, &restore, &g_oldInt);
    sigaction(SIGTERM, &restore, &g_oldTerm);
    sigaction(SIGQUIT, &restore, &g_oldQuit);
    hooked_ = true;
    termios quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline, so the cursor moves down after the hidden password.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH discards input typed before echo went off, so that input is not taken as the
    // password.
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    if (!hooked_) return;
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    sigaction(SIGQUIT, &g_oldQuit, nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool hooked_ = false;
  bool active_ = false;
};

}  // namespace

StandardTerminal::StandardTerminal() : interactive_(isatty(STDIN_FILENO) == 1) {}

bool StandardTerminal::ReadLine(const std::string& prompt, bool secret, std::string& line) {
  line.clear();
  if (interactive_) {
    std::cerr << prompt << std::flush;
  }
  bool read;
  if (interactive_ && secret) {
    EchoOff quiet;
    read = static_cast<bool>(std::getline(std::cin, line));
  } else {
    read = static_cast<bool>(std::getline(std::cin, line));
  }
  // A trailing carriage return from input with CRLF line ends is dropped.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return read;
}

}  // namespace corvane::ledgerist
