// UserPropertiesDialog: "User Properties", which changes a listed account on "Update User".
#pragma once

#include "ledgerist/account_dialog.h"

namespace corvane::ledgerist {

class UserPropertiesDialog : public AccountDialog {
  Q_OBJECT

 public:
  UserPropertiesDialog(const AccountEditor& editor, const AccountRecord& account, QWidget* parent = nullptr);

  // The account as read back from its file, after the dialog was accepted.
  const AccountRecord& Updated() const { return updated_; }

 public slots:
  void accept() override;

 private:
  void createLocationGroup();

  AccountRecord account_;
  AccountRecord updated_;
};

}  // namespace corvane::ledgerist
