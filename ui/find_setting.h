// Finding a setting by part of its name or of a section's name, and the popup that offers the
// matches over the main window.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <vector>

class QLineEdit;
class QListWidget;

namespace vorn {

struct SettingMatch {
    int entry;    // the setting's element entry
    int section;  // the entry of the section whose form shows it
    QString path; // "Profile2 > WLANSettings > SSID"
};

// The section names from the top down to `section`, joined by " > ".
QString sectionPath(int section);

// Every setting whose name, or the name of a section above it, contains `query` (letter case
// ignored), in the order of the sections; settings whose own name matches come first. The one
// place that knows where the settings are listed.
std::vector<SettingMatch> findSettings(const QString& query);

// A line to type into and the list of matches below it. Up and Down move in the list, Enter
// chooses, Escape closes.
class FindSettingPopup : public QFrame {
    Q_OBJECT
  public:
    explicit FindSettingPopup(QWidget* parent);
    // Shows the popup over the top of the parent with the focus in the query line.
    void open();
    QLineEdit* queryEdit() const { return query_; }
    QListWidget* matchList() const { return list_; }
    // What a row shows: the setting's name whole, and its sections below it, elided in the
    // middle when the row is too narrow (the full path is the row's tooltip).
    QStringList shownLines(int row) const;

  signals:
    void chosen(int entry);

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void refresh();
    void choose();
    void place();
    QLineEdit* query_;
    QListWidget* list_;
    std::vector<SettingMatch> matches_;
    QPointer<QWidget> returnFocus_;
};

} // namespace vorn
