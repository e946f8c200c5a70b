// Terminal: where the command line reads passwords and answers. On a terminal it prompts and
// reads passwords without echo; otherwise it reads lines from standard input without prompts.
#pragma once

#include <string>

namespace corvane::ledgerist {

class Terminal {
 public:
  virtual ~Terminal() = default;
  // True when input comes from a person at a terminal, who can be prompted and asked.
  virtual bool Interactive() const = 0;
  // Reads one line (without its line end); secret lines are not echoed. false at end of input.
  virtual bool ReadLine(const std::string& prompt, bool secret, std::string& line) = 0;
};

// Standard input, with prompts on standard error when standard input is a terminal.
class StandardTerminal : public Terminal {
 public:
  StandardTerminal();
  bool Interactive() const override { return interactive_; }
  bool ReadLine(const std::string& prompt, bool secret, std::string& line) override;

 private:
  bool interactive_;
};

}  // namespace corvane::ledgerist
