/*
 * Sends every warning, question and fatal error either to a test handler held in a function-local
 * static or, when no handler is set, to a modal QMessageBox. The handler's bool answers Ask and is
 * ignored by Warn and Fatal.
 */
#include "ledgerist/message_boxes.h"

#include <QMessageBox>

#include "ledgerist/messages.h"

namespace corvane::ledgerist {
namespace {

// Created on first use; an empty std::function counts as no handler.
MessageBoxes::Handler& TestHandler() {
  static MessageBoxes::Handler handler;
  return handler;
}

QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                                 QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, caption, text, buttons, parent);
  // Each box stays on top, blocks the whole application, and is raised and activated before exec,
  // so it cannot be left behind other windows.
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.setWindowModality(Qt::ApplicationModal);
  box.show();
  box.raise();
  box.activateWindow();
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void MessageBoxes::Warn(QWidget* parent, const QString& text) {
  if (TestHandler()) {
    TestHandler()(Kind::Warning, text);
    return;
  }
  Show(parent, QMessageBox::Warning, QString::fromLatin1(kTitle), text, QMessageBox::Ok);
}

bool MessageBoxes::Ask(QWidget* parent, const QString& text) {
  if (TestHandler()) return TestHandler()(Kind::Question, text);
  return Show(parent, QMessageBox::Information, QString::fromLatin1(kTitle), text,
              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void MessageBoxes::Fatal(QWidget* parent, const QString& text) {
  if (TestHandler()) {
    TestHandler()(Kind::Fatal, text);
    return;
  }
  Show(parent, QMessageBox::Critical, QString::fromLatin1(kFatalCaption), text, QMessageBox::Ok);
}

void MessageBoxes::SetHandlerForTest(Handler handler) { TestHandler() = std::move(handler); }

}  // namespace corvane::ledgerist
