#pragma once

#include <QString>

// Where the program keeps its own files (database, installation settings,
// key of the protected passwords).
//
// A program started from a folder it can write keeps everything beside the
// executable. A folder it cannot write (an installed package), or one that
// carries the package's mark file, sends the data to the user's data folder:
// $XDG_DATA_HOME/LumivoBackup, or ~/.local/share/LumivoBackup. That folder is
// created with mode 0700 and gets a database made by the creation script on
// first start.
class TPastaDados
{
public:
    // The folder in use, ending with the separator.
    static QString Pasta();
    // True when Pasta() is the user's data folder, not the program's.
    static bool EhPastaUsuario();
    // $XDG_DATA_HOME/LumivoBackup (or ~/.local/share/LumivoBackup), with the separator.
    static QString PastaUsuario();

    // The decision itself, from its inputs.
    static bool UsarPastaDoPrograma(bool AGravavel, bool AMarcaPacote);

    // Name of the mark file the package puts beside the executable.
    static QString NomeMarcaPacote();   // "LumivoBackup.instalado"
    // The database creation script shipped with the program.
    static QString ScriptCriacao();

    // For the user's data folder: creates it (0700) when missing, points the
    // embedded engine's lock files and the password key into it, and makes the
    // database from the creation script when there is none. Nothing happens
    // for the program's own folder. Throws EErroLumivo with a text for the user.
    static void Preparar();

    // Makes a new database at ACaminho from AScript with isql-fb; a failure
    // leaves no file behind. Throws EErroLumivo.
    static void CriarBanco(const QString &ACaminho, const QString &AScript);
};
