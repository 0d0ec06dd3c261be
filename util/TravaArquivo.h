#pragma once

class QLockFile;
class QString;

namespace TTravaArquivo {

// Takes ATrava, waiting at most AMs for a living holder. A lock file that
// names no holder is left behind by a process killed (or a machine switched
// off) between creating the file and writing who holds it; QLockFile never
// takes such a file over, so every later start would be refused. Such a
// file is removed and the lock taken once nobody holds the file's system
// lock and it is old enough for any creator to have written its name.
bool Tomar(QLockFile &ATrava, int AMs);

// Whether a living process holds the system lock of the lock file
// ACaminho (QLockFile takes it right after creating the file). Where the
// system keeps a holder's file from being removed, false: the removal
// itself then fails for a living holder.
bool SistemaMantem(const QString &ACaminho);

} // namespace TTravaArquivo
