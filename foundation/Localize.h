#pragma once
#include <QString>

namespace velk {

// Interface language: 0 German, 1 English, 2 French. Writers don't clamp; readers do.
extern int g_lang;

// The three texts of one key, indexed by language (D, E, F).
struct Entry {
    QString text[3];
};

QString L(const QString& key);
QString L(const char* key);
QString langCode(int index);
int langFromCode(const QString& code);

// Lets Qt's own dialogs (file dialogs, the questions inside them, context menus) speak the interface language,
// where Qt's translations are installed; English needs none. Follows g_lang and does nothing while it stays the
// same. GUI thread, with the application object. True when Qt's texts are translated for the language.
bool useQtLanguage();

} // namespace velk
