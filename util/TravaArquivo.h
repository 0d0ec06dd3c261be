#pragma once

class QLockFile;

namespace TTravaArquivo {

// Takes ATrava, waiting at most AMs for a living holder. A lock file that
// names no holder is left behind by a process killed (or a machine switched
// off) between creating the file and writing who holds it; QLockFile never
// takes such a file over, so every later start would be refused. Once it is
// a few seconds old it is removed and the lock taken.
bool Tomar(QLockFile &ATrava, int AMs);

} // namespace TTravaArquivo
