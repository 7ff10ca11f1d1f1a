// The form's own controls: each loads its content from the record for one element entry,
// reports user changes and the Tab key to the form. Loads never count as user changes.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>

// Hands Tab and Shift+Tab to the form on their press (the release is swallowed): the form
// decides where the focus goes next.
bool handleTabKey(QEvent* event, int elementIndex);

class CVornEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit CVornEdit(QWidget* parent);
    void LoadFromRecord(int k);
    int elementIndex = -1;
    bool loading = true;

  protected:
    bool event(QEvent* e) override;
};

class CVornComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit CVornComboBox(QWidget* parent, const QRect& creation);
    void LoadFromRecord(int k);
    int elementIndex = -1;
    QRect comboRect; // left, top and the size the list load computed (open list included)
    int widestText = 0;
    int totalHeight = 0;

  protected:
    bool event(QEvent* e) override;
};

class CVornIPAddress : public QWidget {
    Q_OBJECT
  public:
    explicit CVornIPAddress(QWidget* parent);
    void LoadFromRecord(int k);
    // True when every field is empty: the address is absent.
    bool isBlank() const;
    uint32_t address() const; // first octet in the most significant byte
    void setAddress(uint32_t a);
    // Fills all four fields from a dotted address ("10.20.30.40"); false, changing nothing,
    // for any other text.
    bool pasteAddress(const QString& text);
    // A paste into an octet: an address fills the four fields, other dotted text is refused
    // (true: handled); false for text an octet may take as it is.
    bool pasteDotted(const QString& text);
    QLineEdit* field(int i) const { return fields_[static_cast<std::size_t>(i)]; }
    int elementIndex = -1;
    bool loading = true;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

  private:
    std::array<QLineEdit*, 4> fields_{};
};

class CVornStatic : public QLabel {
    Q_OBJECT
  public:
    explicit CVornStatic(QWidget* parent, const QString& text = QString());
    void LoadFromRecord(int k);
    void SetFontHeight(int h);
    void SetFontWeight(int w);
    void SetBackColor(const QColor& c);
    void SetForeColor(const QColor& c);
    QColor textColor;
    QColor backColor;

  private:
    void applyColors();
};

class CVornButton : public QPushButton {
    Q_OBJECT
  public:
    explicit CVornButton(const QString& text, QWidget* parent);

  protected:
    bool event(QEvent* e) override;
};
