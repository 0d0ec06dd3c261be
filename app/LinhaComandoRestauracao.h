#pragma once

#include <QStringList>

// The restore switches of the command line, run without a window and without
// the program's database (another instance may hold it):
//
//   /restaurar-arquivos <archive.zip> <target folder> [<entry prefix>]
//   /restaurar-banco <LumivoGBak….zip> <new.fdb>
//
// Progress lines and a one-line summary go to standard output, errors to
// standard error. Exit code 0 = all restored, 1 = some entries refused or
// failed, 2 = nothing restored (bad arguments, bad archive, target exists).
namespace TLinhaComandoRestauracao {

// True when the arguments (without the program name) ask for a restore.
bool EhRestauracao(const QStringList &AArgumentos);

// Runs the restore; needs a QCoreApplication. Returns the exit code.
int Executar(const QStringList &AArgumentos);

} // namespace TLinhaComandoRestauracao
