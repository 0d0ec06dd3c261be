#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

class TRowSet;

// One archive a restore can start from.
struct TArquivoBackup {
    QString Caminho;        // local path, or "<remote>:<path>" for a cloud slot
    QString Origem;         // "Destino 1", "Nuvem", "Outro arquivo"
    QDateTime Data;         // from the name (program's archives) or the modification time
    qint64 Tamanho = 0;
    bool Banco = false;     // a database archive (LumivoGBak_… / _DB.zip)
    bool Nuvem = false;     // remote (cloud slot or FTP server): downloaded before use
    int DestinoFtp = 0;     // > 0: on the server of that destination number; Caminho is the file name
};

// Finds the program's own archives.
class TLocalizadorBackups
{
public:
    // "LumivoBackup_yyyy-MM-dd_HH-mm-ss.zip" / "LumivoGBak_…zip": the time
    // stamp of a program's own archive name (invalid for any other name) and
    // whether it is a database archive.
    static QDateTime DataDoNome(const QString &ANome, bool *ABanco = nullptr);

    // The program's archives in the active folder destinations of the set
    // (TB_DESTINOS rows), newest first.
    static QList<TArquivoBackup> ProcurarEmDestinos(const TRowSet &ADestinos);

    // The cloud weekday slots "<Remoto>/<Cliente>/<Dia>.zip" and "_DB.zip",
    // listed with rclone lsjson; newest first. Throws EErroLumivo with rclone's
    // message when the listing fails.
    static QList<TArquivoBackup> ProcurarNaNuvem(const QString &ARclone, const QString &ARemoto,
                                                 const QString &ACliente);

    // Copies a cloud slot into APasta (rclone copyto) and returns the local
    // path; throws EErroLumivo when rclone fails.
    // The program's archives on the servers of the active "FTP" rows that
    // have a host, with size and the date of their names; newest first. A
    // server that cannot be listed adds "Destino n: <reason>" to AErros.
    static QList<TArquivoBackup> ProcurarNoFtp(const TRowSet &ADestinos, QStringList &AErros);

    // Downloads an archive listed by ProcurarNoFtp into APasta and returns
    // the local path; throws EErroLumivo when the transfer fails.
    static QString BaixarDoFtp(const TRowSet &ADestinos, const TArquivoBackup &AArquivo, const QString &APasta);

    static QString BaixarDaNuvem(const QString &ARclone, const QString &ACaminhoRemoto, const QString &APasta);
};
