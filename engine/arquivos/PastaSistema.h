#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

// What the folder listing needs of the file system, per platform
// (PastaSistema_linux.cpp / PastaSistema_win.cpp). Names keep their raw bytes
// (TNomeBruto).
class TPastaSistema
{
public:
    // The real folder or file behind a path, links followed.
    struct TIdentidade
    {
        quint64 Dispositivo = 0;
        quint64 No = 0;
        bool operator==(const TIdentidade &) const = default;
    };

    enum class TTipo {
        Arquivo,     // regular file (also through a link)
        Pasta,       // folder (also through a link)
        Outro,       // FIFO, socket, device
        Inacessivel, // its type cannot be read: a broken link, no permission
    };

    struct TItem
    {
        QString Nome;
        TTipo Tipo = TTipo::Inacessivel;
        bool Link = false;     // the entry itself is a symbolic link
        TIdentidade Id;        // of what it leads to (folders)
    };

    // Entries of APasta, "." and ".." left out, in the file system's order.
    // Throws EErroArquivo with the system's reason when the folder cannot be
    // read.
    static std::vector<TItem> Ler(const QString &APasta);
    // Identity of the folder APasta; throws EErroArquivo when it cannot be read.
    static TIdentidade Identidade(const QString &APasta);
};
