#include "ledgerist/user_properties_dialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>

namespace corvane::ledgerist {

UserPropertiesDialog::UserPropertiesDialog(const AccountEditor& editor, const AccountRecord& account, QWidget* parent)
    : AccountDialog(editor, tr("User Properties"), tr("Update User"), parent), account_(account) {
  QLineEdit* userName = createField(QStringLiteral("userName"), static_cast<int>(kNameCapacity));
  userName->setText(QString::fromLocal8Bit(account_.userName));
  userName->setReadOnly(true);
  form()->insertRow(0, tr("User Name"), userName);
  setPersonalData(account_);
  createLocationGroup();
  if (auto* firstName = findChild<QLineEdit*>(QStringLiteral("firstName"))) firstName->setFocus();
  setMinimumWidth(460);
}

void UserPropertiesDialog::createLocationGroup() {
  auto* group = new QGroupBox(tr("Account File Location Info"), this);
  auto* rows = new QFormLayout(group);
  rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  QLineEdit* file = createField(QStringLiteral("accountFile"), 32767);
  QLineEdit* directory = createField(QStringLiteral("accountDir"), 32767);
  file->setText(QString::fromLocal8Bit(account_.fileName));
  directory->setText(QString::fromLocal8Bit(account_.directory));
  for (QLineEdit* edit : {file, directory}) {
    edit->setReadOnly(true);
    edit->setCursorPosition(0);
    edit->setToolTip(edit->text());
  }
  rows->addRow(tr("Account File"), file);
  rows->addRow(tr("Account Dir"), directory);
  addBelowForm(group);
}

void UserPropertiesDialog::accept() {
  EditOutcome outcome = editor_.Update(account_, readForm());
  if (!outcome.Succeeded()) {
    reportRefusal(outcome);
    return;
  }
  updated_ = std::move(outcome.record);
  AccountDialog::accept();
}

}  // namespace corvane::ledgerist
