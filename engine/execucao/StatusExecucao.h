#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What the stages of a run reported. Each flag starts true and a stage that
// fails turns its own off.
struct TResultadosEtapas
{
    bool CopiaBanco = true;         // false: another process held the database in backup mode
    bool Dump = true;               // gbak made the dump (or is not configured)
    bool TesteRestauracao = true;   // the dump restored, when that is asked for
    bool Arquivo = true;            // the folder archive was written
    int NomesNaoGravados = 0;       // files left out: names the archive cannot hold
    int NaoLidos = 0;               // files and folders there but unreadable
    bool Verificacao = true;        // the archive read back whole
    bool VerificacaoBanco = true;   // the database archive read back whole
    bool Entrega = true;            // at least one destination got the backup
    QStringList Anomalias;          // size check findings: far less than the runs before
    QList<int> DestinosOk;          // destination numbers, in order
    QList<int> DestinosFalha;
};

// The final status of a run: "SUCESSO" when every stage went well, no file
// was left out and the size check found nothing, else "PARCIAL" when a destination got the backup, else
// "FALHA".
QString StatusFinal(const TResultadosEtapas &AResultados);
// The run's error text: one sentence per failed stage, in the run's order,
// each followed by a space (empty when nothing failed).
QString MensagemErro(const TResultadosEtapas &AResultados);
// Destination numbers joined by "," (the history's lists).
QString ListaDestinos(const QList<int> &ANumeros);
