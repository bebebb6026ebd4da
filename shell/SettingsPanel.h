/*
 * Declares a panel that saves nothing itself: its controls hold the current choice, the callbacks
 * pass changes to the owner, and the set methods take the owner's values in without firing those
 * callbacks.
 */
#pragma once
// The light settings panel: monitor, menu size, language and the move option.
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QScreen;
class QVBoxLayout;

namespace velk {

class IconButton;

class SettingsPanel : public QWidget {
public:
    SettingsPanel();

    // Called with 0-based entry numbers; an empty callback is skipped. ToolRuntime wraps an
    // onLanguage that is already set, so one assigned after its wire call would replace the
    // wrapper.
    std::function<void(int index)> onMonitor;
    std::function<void(int level)> onLevel;
    std::function<void(int language)> onLanguage;
    std::function<void(bool checked)> onMoveOption;

    // Last scale given to restyle, reused whenever the panel restyles itself.
    double scale = 1.0;
    // Extra pixels the close button sits lower; not multiplied by the scale.
    int closeDy = 1;
    QLabel* titleLabel = nullptr;
    QComboBox* monitorCombo = nullptr;
    QComboBox* levelCombo = nullptr;
    QComboBox* languageCombo = nullptr;
    QCheckBox* moveCheck = nullptr;
    IconButton* closeButton = nullptr;

    QVBoxLayout* mainLayout = nullptr;
    QFormLayout* form = nullptr;
    QLabel* monitorLabel = nullptr;
    QLabel* levelLabel = nullptr;
    QLabel* languageLabel = nullptr;

    void setMonitor(int index);
    void setLevel(int level);
    void setLanguage(int language);
    void setLanguageEnabled(bool enabled);
    void setMoveOption(bool visible, bool checked);
    void relocalize();
    void restyle(double s);
    void placeClose();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// Text of one monitor entry: "1: Maker Model, 1920x1080".
QString screenLabel(int index, const QScreen* screen);

} // namespace velk
