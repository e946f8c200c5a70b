/*
 * Adds the User Name field to the shared account form. On Create User, the editor checks the input
 * and writes the account. A refusal is reported and keeps the dialog open; success stores the
 * record read back from the file and closes the dialog.
 */
#include "ledgerist/new_user_dialog.h"

#include <QFormLayout>
#include <QLineEdit>

#include "ledgerist/message_boxes.h"

namespace corvane::ledgerist {

NewUserDialog::NewUserDialog(const AccountEditor& editor, const std::vector<AccountRecord>& listed, QWidget* parent)
    : AccountDialog(editor, tr("New User"), tr("Create User"), parent), listed_(listed) {
  userName_ = createField(QStringLiteral("userName"), static_cast<int>(kNewUserNameLimit));
  form()->insertRow(0, tr("User Name"), userName_);
  userName_->setFocus();
}

void NewUserDialog::accept() {
  AccountForm form = readForm();
  form.userName = LocalBytes(userName_->text());
  // The editor asks its own questions, such as whether to overwrite an existing file, through this
  // callback, which answers them with a Yes/No box over the dialog.
  EditOutcome outcome = editor_.Create(form, listed_, [this](const std::string& question) {
    return MessageBoxes::Ask(this, QString::fromLocal8Bit(question));
  });
  if (!outcome.Succeeded()) {
    reportRefusal(outcome);
    return;
  }
  created_ = std::move(outcome.record);
  AccountDialog::accept();
}

}  // namespace corvane::ledgerist
