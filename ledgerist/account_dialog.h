// AccountDialog: what "New User" and "User Properties" share: the personal fields and the two
// password fields with their limits, and the "Create User"/"Update User" and "Cancel" buttons.
// A refused input is reported in a message box and leaves the dialog open.
#pragma once

#include <QDialog>

#include "ledgerist/account_editor.h"

class QDialogButtonBox;
class QFormLayout;
class QLineEdit;
class QVBoxLayout;

namespace corvane::ledgerist {

class AccountDialog : public QDialog {
  Q_OBJECT

 protected:
  AccountDialog(const AccountEditor& editor, const QString& title, const QString& acceptText, QWidget* parent);

  // A line edit named objectName holding at most maxLength characters.
  QLineEdit* createField(const QString& objectName, int maxLength);
  // A field that shows text but takes none, drawn on the window's colour.
  QLineEdit* createReadOnlyField(const QString& objectName, const QString& text);
  // Rows go into the form above the personal fields (row 0) or after them; extra widgets go
  // between the form and the buttons.
  QFormLayout* form() const { return form_; }
  void addBelowForm(QWidget* widget);

  // The typed personal data and passwords, as bytes in the locale's character set.
  AccountForm readForm() const;
  void setPersonalData(const AccountRecord& record);
  // Shows the outcome's message, unless the administrator just declined a question.
  void reportRefusal(const EditOutcome& outcome);

  const AccountEditor& editor_;

 private:
  void createFields();
  void createButtons(const QString& acceptText);

  QVBoxLayout* layout_ = nullptr;
  QFormLayout* form_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  QLineEdit* firstName_ = nullptr;
  QLineEdit* lastName_ = nullptr;
  QLineEdit* email_ = nullptr;
  QLineEdit* comment_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* confirmPassword_ = nullptr;
};

// Bytes of a typed text in the locale's character set.
std::string LocalBytes(const QString& text);

}  // namespace corvane::ledgerist
