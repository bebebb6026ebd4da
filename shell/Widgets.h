#pragma once
// Light floating panel, yes/no question, table cell and check mark.
#include <QLabel>
#include <QPoint>
#include <QString>
#include <QWidget>

class QPainter;
class QVBoxLayout;

namespace velk {

class IconButton;

// Style sheet shared by every message box of the tool.
inline constexpr const char kMessageBoxStyle[] =
    "QWidget{color:#111;background:#f5f5f5;font-family:'Segoe UI';}"
    "QPushButton{background:#fff;border:1px solid #9a9a9a;border-radius:5px;padding:4px 14px;}"
    "QPushButton:hover{border:1px solid rgb(168,85,247);}";

// The sheet of the tool's message boxes: the shared light look, at the application's own font size. A box takes
// on the sheet of the window it belongs to, and the menu's font (twice the usual size on a 2160-line screen at
// the largest menu size, less than the usual at the smallest) ran long texts past the screen's edge and cut the
// box's check box line.
QString messageBoxSheet();

// Fixes a built window to the size its content asks for, with every wrapped label as tall as its text needs at
// the width the label really gets. (A layout asks a wrapped label for its height at the width of the whole
// column, even when the label's maximum width keeps it narrower, and so gives it too few lines.) Content built
// while the window is on the screen is shown first: until then it counts for nothing. True when the window's
// size changed.
bool fixToContent(QWidget* window);
// True when some wrapped label of the window has another height than its text needs at its width, as far as
// fixToContent would change it.
bool wrappedLabelsOutOfFit(QWidget* window);

// The text with a break chance (an invisible zero-width space) after every folder separator, and every
// kRunPiece characters within a run longer than kUnbrokenRun characters that holds none, so that a wrapped label
// can break a long path, a name or an identifier without spaces instead of cutting it; words stay whole.
inline constexpr int kUnbrokenRun = 24;
inline constexpr int kRunPiece = 12;
QString wrappable(const QString& text);

// The width a label needs to show each line of `text` unbroken, with its margins; at most maxWidth.
int oneLineWidth(const QLabel* label, const QString& text, int maxWidth);

// A label for a text that may be of any length (a name, a file name or a message from the host): on one line
// while that line fits within the label's maximum width, wrapped beyond it (give it texts through wrappable).
// A word-wrapped QLabel would ask for a narrow, squarish box instead and break even short texts.
class LineLabel : public QLabel {
public:
    LineLabel(const QString& text, int maxWidth, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
// Style sheet of the dialogs opened over the tool's windows (file dialogs and the questions inside them). A
// dialog takes on the sheets of the window it belongs to, the dark menu's white text included, so the light look
// of the message boxes is set here again for every kind of widget such a dialog holds. The combo box arrow is a
// triangle of borders whose sides take the box's white (Qt slants the joins only between opaque borders).
inline constexpr const char kDialogStyle[] =
    "QWidget{color:#111;background:#f5f5f5;font-family:'Segoe UI';}"
    "QPushButton{background:#fff;color:#111;border:1px solid #9a9a9a;border-radius:5px;padding:4px 14px;}"
    "QPushButton:hover{border:1px solid rgb(168,85,247);}"
    "QPushButton:checked{background:rgb(233,213,255);color:#111;}"
    "QPushButton:disabled{color:#8a8a8a;border:1px solid #d0d0d0;background:#fff;}"
    "QLineEdit{background:#fff;color:#111;border:1px solid #9a9a9a;border-radius:3px;padding:2px 4px;"
    "selection-background-color:rgb(233,213,255);selection-color:#111;}"
    "QLineEdit:focus{border:1px solid rgb(168,85,247);}"
    "QComboBox{background:#fff;color:#111;border:1px solid #9a9a9a;border-radius:3px;padding:2px 8px;}"
    "QComboBox:hover{border:1px solid rgb(168,85,247);}"
    "QComboBox::drop-down{border:none;width:20px;}"
    "QComboBox::down-arrow{width:0;height:0;border-left:5px solid #fff;border-right:5px solid #fff;"
    "border-top:6px solid #222;}"
    "QAbstractItemView{background:#fff;color:#111;alternate-background-color:#f5f5f5;outline:0;"
    "selection-background-color:rgb(233,213,255);selection-color:#111;}"
    "QComboBox QAbstractItemView{border:1px solid #9a9a9a;}"
    "QHeaderView::section{background:#ececec;color:#111;border:none;border-right:1px solid #d0d0d0;"
    "border-bottom:1px solid #d0d0d0;padding:3px 6px;}"
    "QToolButton{background:transparent;border:1px solid transparent;border-radius:4px;padding:2px;}"
    "QToolButton:hover{border:1px solid rgb(168,85,247);}"
    "QToolButton:checked{background:rgb(233,213,255);}";

// Light frameless panel, dragged by its body; built by frameLayout/addClose/finish, torn down by clearAll.
class LightWindow : public QWidget {
public:
    LightWindow();

    double scale = 1.0;
    IconButton* closeButton = nullptr;
    bool dragging = false;
    QPoint dragOffset;

    QVBoxLayout* frameLayout(const QString& title);
    void addClose(double scale);
    void finish();
    void clearAll();
    void placeClose();

    virtual void closeClicked();

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// The light frame of panels: a soft halo, then a thin dark border, at size factor s.
void paintLightFrame(QPainter& painter, const QRect& widgetRect, double s);

// Modal Yes/No question in the light style; true only for Yes.
bool askYesNo(QWidget* parent, const QString& title, const QString& text);

// The file dialogs of the tool windows, as QFileDialog::getOpenFileName and getSaveFileName would show them, in
// the dialog style and with Qt's own texts in the interface language. An empty text when cancelled.
QString openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString saveFileName(QWidget* parent, const QString& caption, const QString& proposal, const QString& filter);

// Table cell with grid lines; badge kept top-right, button bottom-right.
class Cell : public QWidget {
public:
    using QWidget::QWidget;

    QWidget* badge = nullptr;
    IconButton* button = nullptr;
    bool lastColumn = false;
    bool lastRow = false;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// Round check mark: green with a tick, or an empty ring.
class CheckBadge : public QWidget {
public:
    using QWidget::QWidget;

    bool checked = false;

    void paintEvent(QPaintEvent* event) override;
};

} // namespace velk
