/*
 * Reads one line from standard input as the password, with terminal echo turned off while it does
 * so. ReadPassword saves the terminal's settings in g_saved, installs RestoreAndRaise for SIGINT
 * and SIGTERM, and only then clears ECHO. An interrupt at the prompt therefore first puts the
 * saved settings back and then ends the process as the signal normally would. After the line is
 * read, the settings and both signals return to what they were before.
 */
#include "tools/cvclient/password_input.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace corvane::cvclient {
namespace {

// The terminal's settings while echo is off, so that an interrupt restores them.
termios g_saved{};
// Non-zero only while echo is off, so the handler writes g_saved back only when the settings were
// actually changed.
volatile sig_atomic_t g_echo_off = 0;

void RestoreAndRaise(int signal_number) {
  if (g_echo_off) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
  // Resetting to the default before raising makes the raised signal end the process with its usual
  // status instead of re-entering this handler.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

bool ReadPassword(const std::string& prompt, std::string* password) {
  password->clear();
  const bool terminal = isatty(STDIN_FILENO) == 1;
  bool echo_off = false;
  if (terminal) {
    // The prompt goes to standard error so standard output keeps only results; piped input gets no
    // prompt.
    std::cerr << prompt << std::flush;
    if (tcgetattr(STDIN_FILENO, &g_saved) == 0) {
      termios quiet = g_saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // The handlers go in before echo is turned off, so there is no moment with echo off and no
      // handler to restore it.
      std::signal(SIGINT, RestoreAndRaise);
      std::signal(SIGTERM, RestoreAndRaise);
      // TCSAFLUSH discards input received but not yet read, so nothing typed before the prompt
      // becomes part of the password.
      echo_off = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
      g_echo_off = echo_off ? 1 : 0;
    }
  }
  // getline drops the newline; end of input before any line gives false.
  const bool read = static_cast<bool>(std::getline(std::cin, *password));
  if (echo_off) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_echo_off = 0;
  }
  if (terminal) {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }
  // With echo off, the Enter key is not shown, so this newline ends the prompt line.
  if (terminal) std::cerr << '\n';
  // A trailing carriage return from CRLF line ends is dropped. An empty line still returns true
  // with an empty password.
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return read;
}

}  // namespace corvane::cvclient
