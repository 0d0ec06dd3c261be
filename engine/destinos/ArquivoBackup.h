#pragma once

#include <QDateTime>
#include <QString>

// One archive a restore can start from.
struct TArquivoBackup {
    QString Caminho;        // local path, or "<remote>:<path>" for a cloud slot
    QString Origem;         // "Destino 1", "Nuvem", "Outro arquivo"
    QDateTime Data;         // from the name (program's archives) or the modification time
    qint64 Tamanho = 0;
    bool Banco = false;     // a database archive (LumivoGBak_… / _DB.zip)
    bool Nuvem = false;     // not on a local path: fetched first (TDestino::Buscar)
    int Destino = 0;        // number of the destination it was found in (0: none)
};

// "LumivoBackup_yyyy-MM-dd_HH-mm-ss.zip" / "LumivoGBak_…zip": the time stamp
// of a program's own archive name (invalid for any other name) and whether it
// is a database archive.
QDateTime DataDoNomeBackup(const QString &ANome, bool *ABanco = nullptr);
