#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

// Stateless helpers shared by the whole program: program paths, formatting
// of sizes, durations and dates, e-mail and folder checks, and the logo.
class TLumivoUtil
{
public:
    // Program paths
    static QString ExeAtual();   // full path of the running executable
    static QString PastaExe();   // its folder, ending with the separator
    static QString PathBanco();  // data folder (TPastaDados) + "LumivoBackup.fdb"

    // Formatting (follows the user's locale)
    static QString FormatarBytes(qint64 ABytes);
    static QString FormatarSegundos(qint32 ASegundos);
    static QString FormatarDataHora(const QDateTime &ADateTime); // zero (invalid) value gives "—"

    // Checks
    static bool EmailValido(const QString &AEmail);
    static bool PastaAcessivel(const QString &ACaminho);
    // Whether ACaminho is the folder APasta or lies anywhere below it, both
    // taken absolute and canonical (links resolved) where they exist; names
    // compare as the file system does (ignoring case on Windows). Empty
    // paths are inside nothing.
    static bool DentroDaPasta(const QString &ACaminho, const QString &APasta);
    // The absolute, canonical form DentroDaPasta compares (cleaned absolute
    // path when it does not exist), without a trailing separator.
    static QString CaminhoCanonico(const QString &ACaminho);

    // Logo: the embedded JPEG resource "LUMIVO_LOGO" decoded into AImagem.
    static bool CarregarLogo(QImage &AImagem);

    // Start with the session (per-user autostart entry with " /minimized").
    static void RegistrarAutostart(bool AHabilitar);
    // The same for a given executable (the entry starts AExecutavel).
    static void RegistrarAutostart(bool AHabilitar, const QString &AExecutavel);
    static bool AutostartAtivo();
};
