/*
 * Declares the preferences dialog with an accessor for each of its widgets, so tests can drive it
 * directly. accept() overrides QDialog's slot, so OK can keep the window open.
 */
#pragma once
// The preferences window behind LRunPreferencesDialog, exposed for tests.

#include <QDialog>
#include <string>
#include <vector>

// Forward declarations suffice because only pointers to these widgets appear here.
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;

class LPreferencesDialog : public QDialog {
    Q_OBJECT
public:
    // explicit keeps a widget pointer from converting to a dialog implicitly; a null parent makes
    // a top-level window.
    explicit LPreferencesDialog(QWidget* parent = nullptr);

    // Returns the list by value, as a copy the caller owns.
    std::vector<std::string> Extensions() const;

    QComboBox* AlgorithmMenu() const { return algorithm_; }
    QComboBox* LocationMenu() const { return location_; }
    QLineEdit* FolderField() const { return folder_; }
    QToolButton* BrowseButton() const { return browse_; }
    QLineEdit* ExtensionField() const { return extension_; }
    QPushButton* AddButton() const { return add_; }
    QTreeWidget* ExtensionList() const { return list_; }
    QPushButton* RemoveButton() const { return remove_; }
    QPushButton* EmailSettingsButton() const { return emailSettings_; }
    QPushButton* TestEmailButton() const { return testEmail_; }
    // Unlike the other accessors, this one is not defined inline here.
    QPushButton* OkButton() const;

public slots:
    // OK: checks the folder, saves and closes; stays open on a failed check.
    void accept() override;

private slots:
    void OnBrowse();
    void OnAdd();
    void OnRemove();
    void UpdateEnabling();

private:
    bool CheckFolder();

    // Each widget pointer starts null until the constructor's code sets it, and the accessors
    // return it as stored.
    QComboBox* algorithm_ = nullptr;
    QComboBox* location_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QToolButton* browse_ = nullptr;
    QLineEdit* extension_ = nullptr;
    QPushButton* add_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* emailSettings_ = nullptr;
    QPushButton* testEmail_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};
