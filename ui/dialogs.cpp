/*
 * Builds the program's dialogs: the password prompt, the bulk export's progress window, the export
 * report, the About box and the help window, plus the drawn application icon. The password prompt
 * checks typed text through latin1 validators; for a new password OK stays disabled until both
 * fields agree and hold only Latin-1 characters. The progress window turns Cancel, Escape and its
 * close button into one cancel request, signalled once, and stays open until the export ends. The
 * report merges problems and warnings into one table ordered by line, and csvText reads that table
 * back, so Save writes exactly the rows shown.
 */
#include "ui/dialogs.h"

#include "app/document.h"
#include "app/files.h"
#include "ui/file_names.h"
#include "ui/input_view.h"
#include "ui/latin1.h"

#include <QCloseEvent>

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QTableWidget>
#include <QTextBrowser>
#include <algorithm>

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// Draws on a transparent 64x64 pixmap: a rounded teal square, three arcs and a dot that together
// form the icon.
QIcon vornIcon() {
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(64, 128, 128));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.setPen(QPen(QColor(230, 245, 245), 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Runs for r = 14, 26 and 38, giving three arcs. Each one's rectangle is centred on (16, 48),
    // the dot's centre; r = 14, for example, gives the rectangle (2, 34, 28, 28). Angles are in
    // sixteenths of a degree, so each arc starts at 5° and spans 80°.
    for (int r = 14; r <= 38; r += 12) {
        p.drawArc(QRectF(16 - r, 48 - r, 2 * r, 2 * r), 5 * 16, 80 * 16);
    }
    p.setBrush(QColor(230, 245, 245));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(16, 48), 5, 5);
    return QIcon(pm);
}

CVornDialogPassword::CVornDialogPassword(QWidget* parent, bool newPassword) : QDialog(parent) {
    setWindowTitle("XML Password");
    auto* grid = new QGridLayout(this);
    auto* prompt = new QLabel("Please input document password:", this);
    grid->addWidget(prompt, 0, 0);
    edit_ = new QLineEdit(this);
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setObjectName("password");
    prompt->setBuddy(edit_);
    grid->addWidget(edit_, 1, 0);
    // Characters a password cannot hold: a new password keeps them and cannot be confirmed
    // until they are removed; the password of an existing document drops them (documents
    // saved without them were saved so), and the note below the field says so.
    note_ = new QLabel(this);
    note_->setObjectName("characterNote");
    note_->setWordWrap(true);
    note_->setStyleSheet("color: #a00000;");
    note_->hide();
    // A new password holds characters it cannot keep, so the user sees and removes them. An
    // existing document's password refuses them, so the text sent for checking matches what was
    // saved.
    auto* editValidator = new latin1::Validator(
        edit_, newPassword ? latin1::Validator::Mode::Hold : latin1::Validator::Mode::Refuse);
    // For a new password, updateOk rebuilds the note from both fields. Otherwise the note appears
    // only when something was actually dropped.
    editValidator->noticed = [this, newPassword](const QString& characters) {
        if (newPassword) {
            updateOk();
        } else if (!characters.isEmpty()) {
            note_->setText(QStringLiteral("\u201C%1\u201D was left out: a password holds "
                                          "ISO-8859-1 (Latin-1) characters only.")
                               .arg(characters));
            note_->show();
        }
    };
    edit_->setValidator(editValidator);
    // Rows 0 and 1 hold the prompt and the field, so the note goes in row 2. For a new password
    // the confirm prompt, confirm field and mismatch label follow in rows 3 to 5.
    int row = 2;
    grid->addWidget(note_, row++, 0);
    if (newPassword) {
        auto* confirmPrompt = new QLabel("Confirm password:", this);
        grid->addWidget(confirmPrompt, row++, 0);
        confirm_ = new QLineEdit(this);
        confirm_->setEchoMode(QLineEdit::Password);
        auto* confirmValidator = new latin1::Validator(confirm_, latin1::Validator::Mode::Hold);
        confirmValidator->noticed = [this](const QString&) { updateOk(); };
        confirm_->setValidator(confirmValidator);
        confirm_->setObjectName("confirm");
        confirmPrompt->setBuddy(confirm_);
        grid->addWidget(confirm_, row++, 0);
        mismatch_ = new QLabel("The two passwords differ.", this);
        mismatch_->setStyleSheet("color: #a00000;");
        grid->addWidget(mismatch_, row++, 0);
        // Reacts to every edit, not only to the validator's notices, so the agreement check stays
        // current as each character is typed.
        connect(edit_, &QLineEdit::textChanged, this, &CVornDialogPassword::updateOk);
        connect(confirm_, &QLineEdit::textChanged, this, &CVornDialogPassword::updateOk);
    }
    ok_ = new QPushButton("OK", this);
    ok_->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    // OK and Cancel sit in column 1, beside the prompt and the field.
    grid->addWidget(ok_, 0, 1);
    grid->addWidget(cancel, 1, 1);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Sets the starting state. With both fields empty they agree and hold no bad character, so OK
    // is enabled and the mismatch label hidden. For an existing password the call returns at once.
    updateOk();
}

// Checks the concatenation of both fields, so a bad character in either one blocks OK. With "ab"
// and "a", for example, they differ, OK is disabled and the mismatch label shows because the
// confirm field is not empty.
void CVornDialogPassword::updateOk() {
    if (confirm_ == nullptr) {
        return;
    }
    QString bad = latin1::unrepresentable(edit_->text() + confirm_->text());
    note_->setText(bad.isEmpty() ? QString()
                                 : QStringLiteral("\u201C%1\u201D cannot be part of a password: "
                                                  "only ISO-8859-1 (Latin-1) characters can. "
                                                  "Remove it to go on.")
                                       .arg(bad));
    note_->setVisible(!bad.isEmpty());
    bool same = edit_->text() == confirm_->text();
    ok_->setEnabled(same && bad.isEmpty());
    mismatch_->setVisible(!same && !confirm_->text().isEmpty());
}

// accept() is public and re-checks both rules itself, rather than relying on OK being disabled. A
// refused accept leaves the dialog open and password unchanged.
void CVornDialogPassword::accept() {
    if (confirm_ != nullptr && edit_->text() != confirm_->text()) {
        return; // a typo must not lock the document forever
    }
    if (!latin1::representable(edit_->text())) {
        return; // never a password other than the one typed
    }
    password = edit_->text();
    QDialog::accept();
}

// Has no parent; the range 0 to 100 means the caller sets a percentage.
CVornDialogProcess::CVornDialogProcess() : QDialog(nullptr) {
    setWindowTitle("Bulk Export");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("Creating Config Files", this);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    layout->addWidget(label);
    progress = new QProgressBar(this);
    progress->setRange(0, 100);
    progress->setTextVisible(false);
    progress->setMinimumWidth(260);
    layout->addWidget(progress);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("cancelExport");
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    connect(cancel_, &QPushButton::clicked, this, &CVornDialogProcess::reject);
    // Only the Cancel button may be used while the export runs: the main window (Save, Open,
    // Apply, Exit) is blocked.
    setWindowModality(Qt::ApplicationModal);
}

// Does not call QDialog::reject, so the window stays open. The cancelled flag makes a second
// Cancel, Escape or close do nothing, so cancelRequested is emitted once.
void CVornDialogProcess::reject() {
    if (!cancelled) {
        cancelled = true;
        cancel_->setEnabled(false);
        cancel_->setText("Cancelling...");
        emit cancelRequested();
    }
}

// Ignoring the close keeps the window up; the close button counts as one more cancel request.
void CVornDialogProcess::closeEvent(QCloseEvent* e) {
    e->ignore();
    reject();
}

namespace {

// Every cell quoted; a cell a spreadsheet would take for a formula (one starting with =, +, -,
// @, a tab or a carriage return: a MAC such as "-2-3" or a reason quoting a value) starts with
// a ' so that it stays text.
QString csvField(const QString& s) {
    // "-2-3" becomes '-2-3 and then "'-2-3". A quote inside is doubled, so a"b is written as
    // "a""b".
    QString quoted = s;
    if (!quoted.isEmpty() && QString("=+-@\t\r").contains(quoted.front())) {
        quoted.prepend('\'');
    }
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

} // namespace

CBulkReportDialog::CBulkReportDialog(QWidget* parent, const QString& summary,
                                     const BulkResult& result)
    : QDialog(parent) {
    setWindowTitle("Bulk Export");
    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    head->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new QLabel(summary, this);
    text->setObjectName("summary");
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    head->addWidget(text, 1);
    layout->addLayout(head);
    // Refused and failed rows, then the rows exported with a warning, in line order.
    std::vector<BulkProblem> rows = result.problems;
    for (const BulkProblem& w : result.warnings) {
        rows.push_back({w.line, w.mac, "warning: " + w.reason});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const BulkProblem& a, const BulkProblem& b) { return a.line < b.line; });
    table_ = new QTableWidget(static_cast<int>(rows.size()), 3, this);
    table_->setObjectName("problems");
    table_->setHorizontalHeaderLabels({"Line", "MAC", "Reason"});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setWordWrap(false);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->setFocusPolicy(Qt::StrongFocus);
    int row = 0;
    for (const BulkProblem& p : rows) {
        // A line number of zero or below leaves the cell empty.
        auto* line = new QTableWidgetItem(p.line > 0 ? QString::number(p.line) : QString());
        line->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table_->setItem(row, 0, line);
        // The MAC is read as ISO-8859-1, while the reason goes through messageText because it may
        // name files.
        table_->setItem(row, 1, new QTableWidgetItem(latin1::toQt(p.mac)));
        auto* reason = new QTableWidgetItem(names::messageText(p.reason));
        reason->setToolTip(reason->text()); // a long reason whole, without scrolling
        table_->setItem(row, 2, reason);
        ++row;
    }
    // Fits every column to its content first; only then is the last column stretched to fill the
    // rest.
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);
    // The reason column is as wide as its longest line: its title stays at its left edge, in view.
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // With nothing to list, the table is hidden, Save is disabled and the dialog is made short:
    // 160 pixels high instead of 420.
    table_->setVisible(!rows.empty());
    layout->addWidget(table_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    save_ = new QPushButton("&Save...", this);
    save_->setObjectName("saveReport");
    save_->setEnabled(!rows.empty());
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    buttons->addWidget(save_);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(save_, &QPushButton::clicked, this, [this] {
        QString path = QFileDialog::getSaveFileName(this, "Save Report", "bulk-report.csv",
                                                    "CSV Files (*.csv);;All Files (*)");
        // An empty path means the file dialog was cancelled.
        if (!path.isEmpty()) {
            saveTo(path);
        }
    });
    resize(640, rows.empty() ? 160 : 420);
}

// Reads the cells, not the BulkResult, so the CSV keeps the table's order, the "warning: " prefix
// and the decoded text. The three columns match the constructor's; an empty line cell is written
// as "".
QString CBulkReportDialog::csvText() const {
    QString text = "Line,MAC,Reason\n";
    for (int r = 0; r < table_->rowCount(); ++r) {
        QStringList fields;
        for (int c = 0; c < 3; ++c) {
            fields << csvField(table_->item(r, c)->text());
        }
        text += fields.join(',') + '\n';
    }
    return text;
}

bool CBulkReportDialog::saveTo(const QString& path) {
    // Through the one file layer: never through another user's link, never over a read-only
    // or another user's file, on disk before it replaces anything.
    QByteArray bytes = csvText().toLatin1();
    vorn::Status written =
        vorn::files::writeFile(std::filesystem::path(QFile::encodeName(path).toStdString()),
                               bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The Status tests false on failure, and its message is decoded with messageText so that file
    // names in it read correctly.
    if (!written) {
        QMessageBox::warning(this, "Save Report",
                             "The report could not be saved: " +
                                 names::messageText(written.message()));
        return false;
    }
    return true;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About VornBD");
    auto* grid = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(vornIcon().pixmap(32, 32));
    // The icon spans rows 0 to 4 in column 0; the text lines sit in column 1 and OK in column 2.
    grid->addWidget(icon, 0, 0, 5, 1, Qt::AlignTop);
    grid->addWidget(new QLabel("Vorn Bulk Deployment V 1.0", this), 0, 1);
    grid->addWidget(new QLabel("Configures and deploys Vorn wireless IP phones.", this), 1, 1);
    // Shows both the Qt version the program was compiled against and the one loaded at run time,
    // which may differ.
    grid->addWidget(new QLabel(QStringLiteral("Version %1, built with Qt %2 (running on Qt %3)")
                                   .arg(VORNBD_VERSION, QT_VERSION_STR, qVersion()),
                               this),
                    2, 1);
    grid->addWidget(new QLabel("Copyright 2026 The VornBD authors.", this), 3, 1);
    grid->addWidget(new QLabel("Licensed under the Apache License, Version 2.0.", this), 4, 1);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    grid->addWidget(ok, 0, 2, Qt::AlignTop);
}

QString CAboutDlg::text() const {
    QStringList lines;
    // The icon label holds only a pixmap, with empty text, so the empty-text check leaves it out.
    for (QLabel* l : findChildren<QLabel*>()) {
        if (!l->text().isEmpty()) {
            lines << l->text();
        }
    }
    return lines.join('\n');
}

extern const char* const kHelpText; // the README's window section

CHelpWindow::CHelpWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle("VornBD Help");
    auto* layout = new QVBoxLayout(this);
    browser_ = new QTextBrowser(this);
    browser_->setObjectName("helpText");
    browser_->setOpenLinks(false); // nothing is fetched: the text is all there is
    // kHelpText is read as UTF-8 and rendered as Markdown.
    browser_->setMarkdown(QString::fromUtf8(kHelpText));
    layout->addWidget(browser_, 1);
    auto* close = new QPushButton("Close", this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    resize(640, 560);
}
