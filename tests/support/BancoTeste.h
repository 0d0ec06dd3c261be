#pragma once

#include "store/DmBackup.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

// A real database made by db/create-db.sh in a temporary folder, opened by a
// TDmBackup that becomes the process-wide DmBackup while the fixture lives.
// Password protection uses a key folder inside the same temporary folder.
class TBancoTeste
{
public:
    TBancoTeste();
    ~TBancoTeste();

    bool Ok() const { return FOk; }
    QString Erro() const { return FErro; }
    QString Caminho() const { return FCaminho; }
    QString Pasta() const { return FDir.path(); }
    TDmBackup &Dm() { return *FDm; }

    // Creates another database file from the script (no connection).
    static bool CriarBanco(const QString &ACaminho, QString *AErro = nullptr);

    // Runs one SQL statement on the fixture's connection (test setup only).
    void Executar(const QString &ASql);
    // Value of the first column of the first row.
    QVariant Valor(const QString &ASql);

private:
    QTemporaryDir FDir;
    QString FCaminho;
    std::unique_ptr<TDmBackup> FDm;
    TDmBackup *FAnterior = nullptr;
    bool FOk = false;
    QString FErro;
};
