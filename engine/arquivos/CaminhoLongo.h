#pragma once

#include <QByteArray>

// Opening a path of any length (Linux): a path longer than the system's
// limit cannot be handed to open() or stat() whole, so it is walked folder
// by folder from an open directory handle (openat), links to folders
// followed as a plain open would. Errors come back as errno.
namespace CaminhoLongo {

// open(ACaminho, AFlags); -1 with errno set on failure.
int Abrir(const QByteArray &ACaminho, int AFlags);
// A handle of the folder that holds the last part of ACaminho (O_PATH) and
// that last part, for the *at() calls; -1 with errno set on failure.
int AbrirPasta(const QByteArray &ACaminho, QByteArray &ANome);

} // namespace CaminhoLongo
