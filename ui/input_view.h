// The input form: the fields of one section as generated rows (name label, control, optional
// unit), placed at fixed positions in a scrolling view, applied into the record on "Apply".
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWheelEvent>

#include <memory>
#include <vector>

class CVornStatic;
class CVornButton;
class QPushButton;

struct CInputObject {
    int elementIndex = -1;
    QWidget* control = nullptr;
    bool isHeading = false;
    bool displayOnly = false;
};

// Where the rows of a form go, from the fonts in use: the label font is 14 pixels, or the
// application font's size when that is larger; rows, labels and the columns grow to fit their
// texts and never shrink below the classic layout (rows of 20 pixels every 29, labels 150
// wide, controls from x 175, 260 wide).
struct FormMetrics {
    int labelPixels = 14;
    int rowHeight = 20;
    int rowStep = 29;
    int labelWidth = 150;
    int controlLeft = 175;
    int controlWidth = 260;
    int displayHeight = 15; // a shown-only value
    int unitLeft = 445;
    int unitHeight = 17;
    int applyWidth = 50;
    // The metrics for labels with these texts.
    static FormMetrics measure(const QStringList& labels);
};

class CInputView : public QScrollArea {
    Q_OBJECT
  public:
    explicit CInputView(QWidget* parent = nullptr);
    ~CInputView() override;

    void ShowSection(int index, const QString& name);
    void ResetForm(const QString& title, int index);
    bool BuildForm(int s);
    std::unique_ptr<CInputObject> CreateInputControl(int k, int rowTop);
    void ClearForm();
    void MarkUnapplied();
    QWidget* FocusNext(int key);
    // Shift+Tab: the row before the one with this entry (-1: before "Apply"); before the first
    // row the focus goes back to the section tree.
    QWidget* FocusPrevious(int key);
    // The first or last row that can take the focus, or the row of one entry; null if none.
    QWidget* focusFirst();
    QWidget* focusLast();
    QWidget* focusEntry(int key);
    void Apply();
    // The wheel turned over a control that does not take it: the form scrolls instead.
    void scrollByWheel(QWheelEvent* e) { wheelEvent(e); }
    // Shows the current section again from the record, dropping unapplied edits.
    void ReloadSection();

    bool unappliedChanges = false;
    int formWidth = 0;
    int formHeight = 0;
    QString sectionName;
    int sectionIndex = 0;

    // For the window's tests and screenshots.
    QWidget* form() const { return content_; }
    CVornButton* applyButton() const { return applyButton_; }
    CVornStatic* titleLabel() const { return titleLabel_; }
    const std::vector<std::unique_ptr<CInputObject>>& inputObjects() const { return inputObjects_; }
    const std::vector<CVornStatic*>& labels() const { return labels_; }
    const std::vector<CVornStatic*>& unitLabels() const { return unitLabels_; }
    // Drawn around the focused list or address.
    QWidget* focusRing() const { return focusRing_; }
    const FormMetrics& metrics() const { return metrics_; }

  signals:
    void sectionShown(int index);
    void applyEnabledChanged(bool enabled);

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    void placeTitle();
    void setApplyEnabled(bool enabled);
    bool focusable(const CInputObject& o) const;
    QWidget* focusControl(QWidget* target);
    void placeFocusRing(QWidget* focused);
    void scrollToRow(QWidget* control);
    QWidget* content_;
    QWidget* focusRing_;
    FormMetrics metrics_;
    QPushButton* logoButton_;
    CVornStatic* titleLabel_;
    CVornStatic* topRule_;
    CVornStatic* bottomRule_;
    CVornButton* applyButton_;
    std::vector<std::unique_ptr<CInputObject>> inputObjects_;
    std::vector<CVornStatic*> labels_;
    std::vector<CVornStatic*> unitLabels_;
};

// The 80x45 logo of the form, drawn here at the given device pixel ratio.
QPixmap vornLogo(qreal pixelRatio = 1.0);
