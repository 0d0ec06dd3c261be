#pragma once

#include <QDateTime>
#include <QFileDevice>
#include <QString>
#include <memory>

class QIODevice;

// A file opened to be read into an archive, per platform
// (ArquivoOrigem_linux.cpp / ArquivoOrigem_win.cpp).
class TArquivoOrigem
{
public:
    // What the file was when it was opened.
    struct TInfo
    {
        qint64 Tamanho = 0;
        QDateTime Modificacao;
        QFileDevice::Permissions Permissoes;
    };

    // Opens AArquivo (raw bytes of the name kept, TNomeBruto) for reading and
    // fills AInfo from the opened file itself. Something that is not a
    // regular file (folder, FIFO, socket, device) is refused without waiting
    // for a writer at the other end. Throws EErroArquivo with the system's
    // reason.
    static std::unique_ptr<QIODevice> Abrir(const QString &AArquivo, TInfo &AInfo);
};
