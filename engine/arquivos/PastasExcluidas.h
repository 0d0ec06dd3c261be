#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class TListaArquivos;
struct TConfiguracao;

// Folders whose files a run never puts into its archive: its working folder
// (the journal, the database copy, the archive being written) and the
// folders of the active destinations that receive archives as files (every
// earlier archive). The settings window refuses such overlaps; this keeps a
// configuration stored before that check, or a link inside a backed-up
// folder, from making an archive take in itself or snowball.
class TPastasExcluidas
{
public:
    TPastasExcluidas() = default;
    explicit TPastasExcluidas(const QStringList &APastas);
    // The working folder and the folders of the active destinations whose
    // kind delivers by copying into a folder.
    static TPastasExcluidas DaConfiguracao(const TConfiguracao &AConfig, const QString &APastaTemp);

    // Removes from AArquivos every file that lies in one of the folders (its
    // own folder compared canonically, links resolved). Returns the folders
    // that held any, each only the first time in the life of this object.
    QStringList Filtrar(QStringList &AArquivos);
    QStringList Filtrar(TListaArquivos &AArquivos);
    // The event-log text for a folder returned by Filtrar.
    static QString Mensagem(const QString &APasta);

private:
    // The folder of a file path, or of a folder's path ending in "/".
    static QString PastaDoArquivo(const QString &AArquivo);
    bool PastaExcluida(const QString &APastaDoArquivo, QString *AExcluida);

    QStringList FPastas;
    QHash<QString, QString> FVistas; // folder of a file -> the excluded folder holding it ("" = none)
    QSet<QString> FAvisadas;
};
