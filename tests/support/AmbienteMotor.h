#pragma once

#include "support/BancoTeste.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// What the engine's tests share: a temporary folder, the program's database
// (TBancoTeste) and an ERP database made by the script, with shorthands for
// the settings, destinations, folders, log and history rows of a run.
class TAmbienteMotor
{
protected:
    // Once per test program: no installation settings file, and the rclone
    // remote "nuvemteste" as a local folder.
    static void PrepararProcesso();
    // A new temporary folder; with AErp, also the program's database and an
    // ERP database at that path inside the folder (FErp).
    bool Preparar(const QString &AErp = QString());
    // Waits for CRM workers, drops the database and removes the folder by
    // its bytes (names that are not UTF-8 included).
    bool Encerrar();

    QString Dir(const QString &ARel) const { return FDir->filePath(ARel); }
    TBancoTeste &B() { return *FBanco; }

    void Config(const QString &ASets);
    void Destino(int AOrdem, const QString &ATipo, const QString &ACaminho, bool AAtivo = true);
    void Pasta(int AGrupo, const QString &ACaminho, bool ASub, const QString &AFiltro = QString());
    // "NIVEL|CATEGORIA|MENSAGEM" of the log rows that match AWhere (all
    // when empty), in order.
    QStringList Log(const QString &AWhere = QString());
    // A column of the newest history row.
    QString Historico(const QString &ACampo);
    int Contar(const QString &ASql) { return B().Valor(ASql).toInt(); }

    std::unique_ptr<TBancoTeste> FBanco;
    std::unique_ptr<QTemporaryDir> FDir;
    QString FErp;
};
