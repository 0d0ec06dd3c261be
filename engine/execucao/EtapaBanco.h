#pragma once

#include <QString>
#include <QStringList>

class TAmbienteEtapa;
class TContextoExecucao;

// The database stages of a run: the copy of the database file into the
// working folder, the dump (gbak), its test restore and the database archive
// written once for every destination.
class TEtapaBanco
{
public:
    // How gbak is started; Programa is empty when there is nothing to run.
    struct TChamadaGbak
    {
        QString Programa;
        QStringList Argumentos;
        QStringList Ambiente;
        QString Saida;
    };

    // Copies the database file into the working folder (FdbCopia). A copy
    // that cannot be made is a warning, never a failure of the run; false
    // only when the database is held in backup mode by another process (no
    // copy was made; logged).
    static bool CopiarBanco(TContextoExecucao &AContexto);
    // On the run's thread: checks the settings, logs the command line and
    // clears the dump's name. False when the dump cannot be made (logged);
    // true with no Programa when gbak is not configured.
    static bool PrepararDump(TContextoExecucao &AContexto, TChamadaGbak &AChamada);
    // Runs gbak and judges its end; what a failed gbak left is deleted. Runs
    // on a worker beside the folder archive: it logs, it never reports progress.
    static bool ExecutarDump(const TChamadaGbak &AChamada, const TAmbienteEtapa &AAmbiente);
    // Restores the dump into a throwaway database and counts its rows; a
    // dump that fails is deleted. Records the outcome on the history row.
    static bool TestarRestauracao(TContextoExecucao &AContexto);
    // Writes the database archive once for every destination (ArquivoGbakZip);
    // false when packing failed (logged).
    static bool CompactarDump(TContextoExecucao &AContexto);
};
