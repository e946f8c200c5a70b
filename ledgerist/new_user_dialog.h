// NewUserDialog: "New User", which creates an account on "Create User".
#pragma once

#include <vector>

#include "ledgerist/account_dialog.h"

namespace corvane::ledgerist {

class NewUserDialog : public AccountDialog {
  Q_OBJECT

 public:
  // listed: the accounts in the list, for the duplicate-name check.
  NewUserDialog(const AccountEditor& editor, const std::vector<AccountRecord>& listed, QWidget* parent = nullptr);

  // The new account as read back from its file, after the dialog was accepted.
  const AccountRecord& Created() const { return created_; }

 public slots:
  void accept() override;

 private:
  const std::vector<AccountRecord>& listed_;
  QLineEdit* userName_ = nullptr;
  AccountRecord created_;
};

}  // namespace corvane::ledgerist
