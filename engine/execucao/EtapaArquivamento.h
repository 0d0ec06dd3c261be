#pragma once

#include "engine/arquivos/ListagemArquivos.h"
#include "engine/arquivos/PastasExcluidas.h"
#include "engine/execucao/NomesUsados.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class TContextoExecucao;
class TGravacaoIndice;
class TPedacosAnteriores;
class TReusoArquivos;
class TZipWriter;
struct TGrupoConfig;

// The archive stage: every active folder group, the fiscal-document folders
// and the database copy (last entry) go into the run's archive.
class TEtapaArquivamento
{
public:
    explicit TEtapaArquivamento(TContextoExecucao &AContexto);

    // How the database copy goes into the archive, told right before its
    // entry: the file (empty: none), and when its first InicioAdiado bytes
    // become final only later, the wait for them (the rest is read first).
    struct TCopiaParaArquivo
    {
        QString Caminho;
        qint64 InicioAdiado = 0;
        std::function<void()> AguardarInicio;
    };
    // ACopiaBanco runs right before the database copy would be added (the
    // run waits there for the copy). False when the archive could not be
    // written (logged); an archive without any file is removed and is no
    // failure.
    bool Executar(const std::function<TCopiaParaArquivo()> &ACopiaBanco);
    ~TEtapaArquivamento();
    // Once the run's archive was approved: its index replaces the previous
    // one, so the next run can take its unchanged files from it; the same
    // for the database archive's, when that one was approved too. A failure
    // is only a warning (the next run compresses them again).
    static void PublicarIndice(TContextoExecucao &C);
    // The index of an archive about to be written, in the pending file
    // APendente of the working folder (journalled) until the archive is
    // approved; null for an encrypted archive, whose previous index ANome
    // is removed. Throws when the pending file cannot be journalled.
    static std::shared_ptr<TGravacaoIndice> NovoIndice(TContextoExecucao &C, const QString &ANome,
                                                       const QString &APendente, bool ACifrado);
    // The local folders of the active destinations, in their order (where
    // the previous archives are looked for).
    static QStringList PastasLocais(const TContextoExecucao &C);

private:
    // The files of one group; an entry's name is made when it is added, from
    // its folder, so 200,000 files do not keep a second list of names.
    struct TListaGrupo
    {
        TListaArquivos Arquivos;
        QStringList Pastas;
        std::vector<quint32> PastaDe; // index in Pastas of each file's folder
        QString Nome(qsizetype AIndice) const;
    };
    bool ListarArquivosGrupo(const TGrupoConfig &AGrupo, TListaGrupo &ALista);
    void CompactarGrupos(TZipWriter &AZip, int &ATotal);
    int CompactarDocsFiscais(TZipWriter &AZip);
    // Adds one file under ANome (another free name when a case-insensitive
    // twin is already in the archive); false when the name cannot be stored
    // (logged and counted, the run cannot end "SUCESSO"). Throws when the
    // file cannot be read.
    // ACopia: the database copy, whose first bytes may come last.
    bool Adicionar(TZipWriter &AZip, const QString &AArquivo, QString ANome,
                   const TCopiaParaArquivo *ACopia = nullptr);
    // The index of this archive and the previous archive's data, for an
    // archive that is not encrypted; without them the files are compressed.
    void PrepararReuso(TZipWriter &AZip);
    void EncerrarReuso(TZipWriter &AZip);
    // After the archive is closed: the pieces taken from the previous one,
    // and why their offer ended, if it did.
    void RelatarPedacos(const TZipWriter &AZip);

    TContextoExecucao &C;
    // No two entries may differ only by case.
    TNomesUsados FNomesUsados;
    // Folders the archive of this run leaves out (set when archiving starts).
    TPastasExcluidas FExcluidas;
    std::unique_ptr<TReusoArquivos> FReuso;
    std::shared_ptr<TPedacosAnteriores> FPedacos;
};
