#pragma once

// Brazilian Portuguese for the texts Qt itself shows (standard buttons such
// as "Sim"/"Não", the file dialogs and their questions) and Brazilian
// numbers and dates as the default locale. Qt's translation is looked for
// beside the executable first (a Windows installation carries its own),
// then in Qt's own translations folder. Returns false when it is found in
// neither; the program then goes on with Qt's English texts.
bool InstalarIdiomaQt();
