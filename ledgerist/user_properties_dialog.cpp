/*
 * Shows a listed account's fields for editing, with the user name and the file location read-only.
 * On Update User, the editor rewrites the account from the form, and the record read back becomes
 * Updated().
 */
#include "ledgerist/user_properties_dialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>

namespace corvane::ledgerist {

UserPropertiesDialog::UserPropertiesDialog(const AccountEditor& editor, const AccountRecord& account, QWidget* parent)
    : AccountDialog(editor, tr("User Properties"), tr("Update User"), parent), account_(account) {
  QLineEdit* userName = createReadOnlyField(QStringLiteral("userName"), QString::fromLocal8Bit(account_.userName));
  form()->insertRow(0, tr("User Name"), userName);
  setPersonalData(account_);
  createLocationGroup();
  // Focus goes to the first name because the user name cannot be edited. The field is looked up by
  // the object name "firstName"; if none is found, focus stays where it is.
  if (auto* firstName = findChild<QLineEdit*>(QStringLiteral("firstName"))) firstName->setFocus();
}

void UserPropertiesDialog::createLocationGroup() {
  auto* group = new QGroupBox(tr("Account File Location Info"), this);
  auto* rows = new QFormLayout(group);
  rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  QLineEdit* file = createReadOnlyField(QStringLiteral("accountFile"), QString::fromLocal8Bit(account_.fileName));
  QLineEdit* directory = createReadOnlyField(QStringLiteral("accountDir"), QString::fromLocal8Bit(account_.directory));
  rows->addRow(tr("Account File"), file);
  rows->addRow(tr("Account Dir"), directory);
  addBelowForm(group);
}

void UserPropertiesDialog::accept() {
  // The editor receives the original record, kept as a copy in account_, together with the form's
  // new values. On refusal the problem is reported and the dialog stays open.
  EditOutcome outcome = editor_.Update(account_, readForm());
  if (!outcome.Succeeded()) {
    reportRefusal(outcome);
    return;
  }
  updated_ = std::move(outcome.record);
  AccountDialog::accept();
}

}  // namespace corvane::ledgerist
