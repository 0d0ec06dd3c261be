#include "util/TravaArquivo.h"

#include <QString>

namespace TTravaArquivo {

// A living holder keeps its lock file open without delete sharing: removing
// the file fails, which is the check here.
bool SistemaMantem(const QString &)
{
    return false;
}

} // namespace TTravaArquivo
