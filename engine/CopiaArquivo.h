#pragma once

#include <QString>
#include <atomic>

// Copies one file's content to another path (created or truncated), as fast
// as the platform allows, checking AInterromper between large blocks. Throws
// EErroArquivo with the system's error text.
class TCopiaArquivo
{
public:
    // Returns false when AInterromper was set before the copy ended (the
    // target is then incomplete and must be removed by the caller).
    static bool Copiar(const QString &AOrigem, const QString &ADestino, const std::atomic<bool> *AInterromper = nullptr);
};
