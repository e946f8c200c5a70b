// MainWindow: "Corvane Ledgerist": the account list with its menus and status bar.
#pragma once

#include <QMainWindow>
#include <memory>
#include <optional>

#include "ledgerist/account_editor.h"
#include "ledgerist/ledgerist_options.h"

class QAction;
class QLabel;
class QTreeView;

namespace corvane::ledgerist {

class AccountListModel;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Takes the directory options read at start and lists the accounts. Without options it
  // shows the fatal message and returns false: the program is to end.
  bool start(const std::optional<LedgeristOptions>& options);

  QTreeView* accountView() const { return view_; }
  AccountListModel* accountModel() const { return model_; }

 public slots:
  void newUser();
  void deleteUser();
  void userProperties();
  void about();
  void sortByColumn(int column);

 private:
  void createActions();
  void createMenus();
  void createAccountView();
  void createStatusBar();
  void loadAccounts();
  void fitColumns();
  void selectRow(int row);
  // The selected and focused row, or -1.
  int selectedRow() const;
  void updateStatusBar();

  std::unique_ptr<AccountEditor> editor_;
  AccountListModel* model_ = nullptr;
  QTreeView* view_ = nullptr;
  QLabel* usersLabel_ = nullptr;
  QAction* newAction_ = nullptr;
  QAction* deleteAction_ = nullptr;
  QAction* propertiesAction_ = nullptr;
  QAction* exitAction_ = nullptr;
  QAction* aboutAction_ = nullptr;
};

}  // namespace corvane::ledgerist
