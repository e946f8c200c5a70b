// MessageBoxes: the program's message boxes, topmost and brought to the front, captioned with
// the program's title "Corvane Ledgerist" (fatal errors: its own caption). Tests replace them
// with a handler so that no modal box waits for a click.
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace corvane::ledgerist {

class MessageBoxes {
 public:
  enum class Kind { Warning, Question, Fatal };
  // Receives every box instead of the screen; the result answers questions (true = "Yes").
  using Handler = std::function<bool(Kind kind, const QString& text)>;

  // OK with an exclamation icon, caption "Corvane Ledgerist".
  static void Warn(QWidget* parent, const QString& text);
  // Yes/No with an information icon, caption "Corvane Ledgerist"; true for "Yes".
  static bool Ask(QWidget* parent, const QString& text);
  // OK with an error icon, caption "Corvane Ledgerist (FATAL ERROR)".
  static void Fatal(QWidget* parent, const QString& text);

  // An empty handler puts the real boxes back.
  static void SetHandlerForTest(Handler handler);
};

}  // namespace corvane::ledgerist
