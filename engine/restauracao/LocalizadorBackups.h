#pragma once

#include "engine/destinos/ArquivoBackup.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

struct TConfiguracao;

// Finds the program's own archives in the destinations whose kind offers
// them for restore.
class TLocalizadorBackups
{
public:
    // "LumivoBackup_yyyy-MM-dd_HH-mm-ss.zip" / "LumivoGBak_…zip": the time
    // stamp of a program's own archive name (invalid for any other name) and
    // whether it is a database archive.
    static QDateTime DataDoNome(const QString &ANome, bool *ABanco = nullptr);

    // The archives in the active destinations that are local folders, each
    // folder once, newest first.
    static QList<TArquivoBackup> ProcurarEmDestinos(const TConfiguracao &AConfig);

    // Whether an active destination is reached by a program or over the
    // network and can be listed; ProcurarRemotos lists them (may take a
    // while: call it on a worker), newest first, each archive once. Throws
    // EErroLumivo with the listing's message when one fails; with AErros,
    // a destination that cannot be listed adds "Destino n: <reason>" there
    // and the others are still listed.
    static bool TemRemotos(const TConfiguracao &AConfig);
    static QList<TArquivoBackup> ProcurarRemotos(const TConfiguracao &AConfig, QStringList *AErros = nullptr);

    // Brings an archive found in a destination to a local path under APasta
    // (the path itself when it is local); throws EErroLumivo on failure.
    static QString Buscar(const TConfiguracao &AConfig, const TArquivoBackup &AArquivo, const QString &APasta);
};
