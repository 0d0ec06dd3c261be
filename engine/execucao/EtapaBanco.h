#pragma once

#include "engine/banco/CopiaConsistente.h"

#include <QString>
#include <QStringList>
#include <memory>

class TAmbienteEtapa;
class TContextoExecucao;
class TGravacaoIndice;
class TPedacosAnteriores;

// The database stages of a run: the copy of the database file into the
// working folder, the dump (gbak's output streamed straight into the
// database archive, LumivoGBak_….zip, written once for every destination)
// and its test restore from that archive.
class TEtapaBanco
{
public:
    // How gbak is started and where its output goes; Programa is empty when
    // there is nothing to run.
    struct TChamadaGbak
    {
        QString Programa;
        QStringList Argumentos;
        QStringList Ambiente;
        QString Zip;            // the database archive
        QString Entrada;        // the dump's entry name (LumivoGBak_….fbk)
        QString SenhaZip;       // the archives' password (empty: plain)
        // Not encrypted: the dump's pieces are noted for the next run, and
        // those of the last approved dump archive are taken where they fit.
        std::shared_ptr<TGravacaoIndice> IndiceDump;
        std::shared_ptr<TPedacosAnteriores> PedacosDump;
        bool LeCopia = false;   // gbak reads the working copy (no server named)
        // gbak on the live database instead, when the working copy could not
        // be made (ParametrosBanco, logged then; Parametros is logged when
        // the dump is prepared).
        QStringList ArgumentosBanco;
        QString Parametros;
        QString ParametrosBanco;
    };

    // The copy of the database file into the working folder: planned on the
    // run's thread, made on the dump's worker while the folders are archived.
    struct TCopiaBanco
    {
        QString Origem;      // empty: no copy to make
        QString Alvo;        // FdbCopia
        TBancoErp Erp;
        QString Nbackup;     // empty: a plain copy (no lock)
    };
    enum class TFimCopia { Nenhuma, Copiada, Falhou, OutroProcesso, Interrompida };

    // On the run's thread: checks the settings, journals the target and
    // names it (FdbCopia); an Origem left empty when there is nothing to copy
    // (logged).
    static void PlanejarCopia(TContextoExecucao &AContexto, TCopiaBanco &ACopia);
    // Makes the planned copy (under the database's backup lock when it can
    // be). A copy that cannot be made is a warning, never a failure of the
    // run (the target is deleted); OutroProcesso when another process holds
    // the database in backup mode (logged). Any thread: it only logs.
    static TFimCopia FazerCopia(const TCopiaBanco &ACopia, const TAmbienteEtapa &AAmbiente);
    // On the run's thread: checks the settings, logs the command line,
    // journals the database archive and names the dump (ArquivoGbak, the
    // entry's name, and ArquivoGbakZip). False when the dump cannot be made
    // (logged); true with no Programa when gbak is not configured.
    static bool PrepararDump(TContextoExecucao &AContexto, TChamadaGbak &AChamada);
    // The dump's index and the previous dump archive's pieces, for a plain
    // archive (PrepararDump; encrypted archives keep no index).
    static void PrepararReusoDump(TContextoExecucao &AContexto, TChamadaGbak &AChamada);
    // Runs gbak with its output compressed into the database archive as it
    // comes and judges its end; a failed gbak leaves no archive. Runs on a
    // worker beside the folder archive: it logs, it never reports progress.
    // ADaCopia: the working copy is there (else gbak reads the database).
    // The dump's size, or -1 when there is no dump.
    static qint64 ExecutarDump(const TChamadaGbak &AChamada, bool ADaCopia, const TAmbienteEtapa &AAmbiente);
    // Restores the dump from the database archive into a throwaway database
    // and counts its rows; an archive whose dump fails is deleted. Records
    // the outcome on the history row.
    static bool TestarRestauracao(TContextoExecucao &AContexto);
    // Forgets the dump and deletes its archive (it is never delivered).
    static void DescartarDump(TContextoExecucao &AContexto);
};
