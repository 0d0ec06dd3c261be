#pragma once

#include "engine/banco/CopiaConsistente.h"
#include "util/ProcessoExterno.h"

#include <QString>

// Sends a file to a cloud slot with rclone without ever leaving the slot
// half written: the file is uploaded into a temporary folder of its own
// beside the slot (".lumivo-<random>.parcial/<the file's name>"), compared
// with the local file (size, and hash where the remote offers one), and only
// then moved over the slot. On any failure — rclone failing, the limit, an
// interruption, a mismatch — the temporary folder is deleted and the slot
// stays as it was. Temporary folders left by a process that was killed are
// deleted before the next upload to that folder.
class TEnvioRclone
{
public:
    // ARemoto: the slot ("remote:path/Cliente/Seg.zip"). ALog receives the
    // reason of a mismatch. Returns the outcome of the step that decided: the
    // move on success, else the first step that failed (a mismatch is a
    // failed step with its exit code).
    static TResultadoProcesso Enviar(const QString &ARclone, const QString &AArquivo, const QString &ARemoto,
                                     int ALimiteMs, const TRegistroLog &ALog);

    // Folder part of a remote path ("remote:a/b/Seg.zip" -> "remote:a/b").
    static QString PastaRemota(const QString &ARemoto);
    // Matches the temporary folders of this program inside a remote folder.
    static constexpr const char *KFiltroTemporarios = "/.lumivo-*.parcial/**";
};
