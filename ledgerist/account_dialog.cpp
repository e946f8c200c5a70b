/*
 * Base dialog for creating and editing an account. It builds a form of six length-limited line
 * edits and a button row below it. Subclasses add rows through form() and widgets through
 * addBelowForm(). readForm() turns what was typed into locale bytes for the AccountEditor,
 * setPersonalData() fills the four personal fields from a record, and reportRefusal() shows the
 * editor's refusal text in a warning box.
 */
#include "ledgerist/account_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "ledgerist/message_boxes.h"

namespace corvane::ledgerist {

// setMaxLength counts characters, but the editor's limits count these bytes. A character that
// encodes to several bytes can therefore pass the field and still be refused as too long.
std::string LocalBytes(const QString& text) { return text.toLocal8Bit().toStdString(); }

AccountDialog::AccountDialog(const AccountEditor& editor, const QString& title, const QString& acceptText,
                             QWidget* parent)
    : QDialog(parent), editor_(editor) {
  setWindowTitle(title);
  layout_ = new QVBoxLayout(this);
  form_ = new QFormLayout;
  form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  layout_->addLayout(form_);
  // Fields come before buttons so that the form sits above the button row in layout_.
  // addBelowForm() needs buttons_ to exist when it inserts.
  createFields();
  createButtons(acceptText);
}

QLineEdit* AccountDialog::createField(const QString& objectName, int maxLength) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(objectName);
  edit->setMaxLength(maxLength);
  return edit;
}

QLineEdit* AccountDialog::createReadOnlyField(const QString& objectName, const QString& text) {
  QLineEdit* edit = createField(objectName, 32767);
  edit->setText(text);
  edit->setReadOnly(true);
  // setText leaves the cursor at the end; moving it to 0 makes a long text show its start.
  edit->setCursorPosition(0);
  edit->setToolTip(text);
  QPalette palette = edit->palette();
  // Painting the base in the window colour makes the field look like a label, which marks it as
  // read-only.
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  edit->setPalette(palette);
  // Long paths get room up to a sensible width; the tooltip shows the rest.
  edit->setMinimumWidth(qMin(edit->fontMetrics().horizontalAdvance(text) + 16, 560));
  return edit;
}

void AccountDialog::createFields() {
  firstName_ = createField(QStringLiteral("firstName"), static_cast<int>(kNameCapacity));
  lastName_ = createField(QStringLiteral("lastName"), static_cast<int>(kNameCapacity));
  email_ = createField(QStringLiteral("email"), static_cast<int>(kLongTextCapacity));
  comment_ = createField(QStringLiteral("comment"), static_cast<int>(kLongTextCapacity));
  password_ = createField(QStringLiteral("password"), static_cast<int>(kPasswordLimit));
  confirmPassword_ = createField(QStringLiteral("confirmPassword"), static_cast<int>(kPasswordLimit));
  firstName_->setMinimumWidth(240);  // the column of fields is at least this wide
  // Both password fields hide what is typed. Their length limit is kPasswordLimit, matching the
  // editor's password check.
  password_->setEchoMode(QLineEdit::Password);
  confirmPassword_->setEchoMode(QLineEdit::Password);
  form_->addRow(tr("First Name"), firstName_);
  form_->addRow(tr("Last Name"), lastName_);
  form_->addRow(tr("E-Mail"), email_);
  form_->addRow(tr("Comment"), comment_);
  form_->addRow(tr("Password"), password_);
  form_->addRow(tr("Confirm Password"), confirmPassword_);
}

void AccountDialog::createButtons(const QString& acceptText) {
  buttons_ = new QDialogButtonBox(this);
  // As the default button, it is triggered when Enter is pressed in any field.
  QPushButton* acceptButton = buttons_->addButton(acceptText, QDialogButtonBox::AcceptRole);
  acceptButton->setDefault(true);
  buttons_->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
  // The accepted and rejected signals come from the buttons' roles, so the accept text can differ
  // per subclass.
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout_->addWidget(buttons_);
}

// Inserting at the buttons' index puts the widget just above them. For example, with the layout
// holding form then buttons, the index is 1, giving form, widget, buttons. A second call lands
// between the first widget and the buttons.
void AccountDialog::addBelowForm(QWidget* widget) { layout_->insertWidget(layout_->indexOf(buttons_), widget); }

// userName is left empty here and is for the caller to set.
AccountForm AccountDialog::readForm() const {
  AccountForm form;
  form.firstName = LocalBytes(firstName_->text());
  form.lastName = LocalBytes(lastName_->text());
  form.email = LocalBytes(email_->text());
  form.comment = LocalBytes(comment_->text());
  form.password = LocalBytes(password_->text());
  form.confirmPassword = LocalBytes(confirmPassword_->text());
  return form;
}

// The password fields stay empty, which Update() reads as keeping the current verifier.
void AccountDialog::setPersonalData(const AccountRecord& record) {
  firstName_->setText(QString::fromLocal8Bit(record.firstName));
  lastName_->setText(QString::fromLocal8Bit(record.lastName));
  email_->setText(QString::fromLocal8Bit(record.email));
  comment_->setText(QString::fromLocal8Bit(record.comment));
}

void AccountDialog::reportRefusal(const EditOutcome& outcome) {
  // Create() returns a declined outcome with no text, so nothing is shown when the administrator
  // answered no to the overwrite question.
  if (!outcome.text.empty()) MessageBoxes::Warn(this, QString::fromLocal8Bit(outcome.text));
}

}  // namespace corvane::ledgerist
