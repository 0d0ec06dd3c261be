/*
 * Turns the one .fbk inside an archive into a new database file, working in private folders until
 * the result has proved itself. Restaurar checks its input, locks the target name, sweeps up
 * leftovers, extracts the dump with TRestauracaoArquivos, runs gbak on it, counts the rows and
 * finally renames the file. Failures found along the way end in one lambda that fills the result
 * and logs it. Cleanup rests on destructors: the TPastaPrivada objects and the name lock are
 * locals, so an early return removes the folders and frees the locks.
 */
#include "engine/restauracao/RestauracaoBanco.h"

#include "engine/restauracao/RestauracaoArquivos.h"
#include "engine/arquivos/SistemaArquivos.h"
#include "engine/execucao/SvcBackup.h"
#include "engine/banco/TesteRestauracao.h"
#include "util/ErroLumivo.h"
#include "util/ProcessoExterno.h"
#include "util/TravaArquivo.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QUuid>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// RemoverSobras finds leftovers by this prefix, so folders made under a different one would no
// longer be swept.
const QString KPrefixoPrivada = u".lumivo-restauracao-"_s;

// The guard lies beside the folder, not in it, so removing the folder's content leaves the held
// lock alone: ".lumivo-restauracao-0123456789ab" is guarded by
// ".lumivo-restauracao-0123456789ab.trava".
QString Guarda(const QString &APasta)
{
    return APasta + u".trava"_s;
}

// A folder of this restore, guarded by a lock file beside it that is taken
// before the folder exists and dies with the process: a later restore tells
// a killed restore's folder from a running one by it.
class TPastaPrivada
{
public:
    explicit TPastaPrivada(const QString &ABase)
        : FCaminho(QDir(ABase).filePath(KPrefixoPrivada + QUuid::createUuid().toString(QUuid::Id128).left(12))),
          FTrava(Guarda(FCaminho))
    {
        // Zero turns off expiry by age. With QLockFile's default of 30 seconds, the guard of a
        // long gbak run could be taken for a stale one.
        FTrava.setStaleLockTime(0);
        // The && keeps the order: no folder is made unless its guard is held. mkdir also fails on
        // an existing folder, so FOk means that this one is new.
        FOk = TTravaArquivo::Tomar(FTrava, 0) && QDir().mkdir(FCaminho);
    }
    ~TPastaPrivada()
    {
        // Removal comes before the unlock; the other way round, a sweep in another process could
        // take the guard while files were still being deleted here.
        QDir(FCaminho).removeRecursively();
        FTrava.unlock();
    }
    TPastaPrivada(const TPastaPrivada &) = delete;
    TPastaPrivada &operator=(const TPastaPrivada &) = delete;

    bool Ok() const { return FOk; }
    QString Caminho() const { return FCaminho; }

private:
    // Must stay declared before FTrava: members are initialised in declaration order, and the
    // lock's path is built from FCaminho.
    QString FCaminho;
    QLockFile FTrava;
    bool FOk = false;
};

// Folders left by restores that were killed: only those whose guard no
// running process holds.
void RemoverSobras(const QString &ABase)
{
    // QDir::Hidden is needed because names starting with a dot count as hidden on Unix and would
    // be left out of the list.
    const QStringList Nomes = QDir(ABase).entryList({KPrefixoPrivada + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &Nome : Nomes) {
        const QString Pasta = QDir(ABase).filePath(Nome);
        // A link bearing the prefix is passed over, so the recursive removal is not started on a
        // folder that lies elsewhere.
        if (QFileInfo(Pasta).isSymLink())
            continue;
        QLockFile Trava(Guarda(Pasta));
        Trava.setStaleLockTime(0);
        if (!TTravaArquivo::Tomar(Trava, 0))
            continue;
        QDir(Pasta).removeRecursively();
        Trava.unlock();
    }
}

} // namespace

QList<QPair<QString, qint64>> TRestauracaoBanco::ContarLinhas(const QString &ABanco)
{
    return TTesteRestauracao::ContarLinhas(ABanco, QString());
}

TResultadoRestauracaoBanco TRestauracaoBanco::Restaurar(const TOpcoesRestauracaoBanco &AOpcoes)
{
    TResultadoRestauracaoBanco R;
    auto Registrar = [&](const QString &ANivel, const QString &AMensagem, const QString &ADetalhe = QString()) {
        if (AOpcoes.AoRegistrar)
            AOpcoes.AoRegistrar(ANivel, AMensagem, ADetalhe);
    };
    // Returns a copy of R, which lets a caller write "return Falhar(...)". After a failed final
    // rename Tabelas is already filled while TotalLinhas is still 0, so Ok is the field to judge
    // by.
    auto Falhar = [&](const QString &AErro, const QString &ADetalhe = QString()) {
        R.Ok = false;
        R.Erro = AErro;
        Registrar(u"ERRO"_s, u"Restauração do banco falhou: "_s + AErro, ADetalhe);
        return R;
    };

    const QString Novo = QDir::cleanPath(QDir(AOpcoes.NovoBanco).absolutePath());
    const QFileInfo InfoNovo(Novo);
    // Tests the text as given, not Novo: an empty name made absolute becomes the current folder
    // and would no longer look empty.
    if (AOpcoes.NovoBanco.trimmed().isEmpty())
        return Falhar(u"informe o nome do novo arquivo de banco de dados."_s);
    // exists() follows links and is false for one whose target is gone; isSymLink() catches that
    // case, so a dangling link also counts as a taken name.
    if (InfoNovo.exists() || InfoNovo.isSymLink())
        return Falhar(u"o arquivo %1 já existe; escolha um nome novo (um banco existente nunca é substituído)."_s.arg(Novo));
    if (!QFileInfo(InfoNovo.path()).isDir())
        return Falhar(u"a pasta %1 não existe."_s.arg(InfoNovo.path()));
    if (AOpcoes.Gbak.trimmed().isEmpty() || !QFileInfo(AOpcoes.Gbak).isFile())
        return Falhar(u"gbak não encontrado: %1"_s.arg(AOpcoes.Gbak));

    // One restore per target name at a time: the name is taken before gbak
    // starts, and given up with the process however it ends.
    const QString PastaAlvo = InfoNovo.path();
    // Declared before the private folders and therefore destroyed after them: the name stays
    // locked until they are gone.
    QLockFile TravaNome(QDir(PastaAlvo).filePath(u".%1.lumivo-restauracao.trava"_s.arg(InfoNovo.fileName())));
    TravaNome.setStaleLockTime(0);
    if (!TTravaArquivo::Tomar(TravaNome, 0))
        return Falhar(u"outra restauração para %1 está em andamento."_s.arg(Novo));
    // Asked again under the lock, since another restore may have finished between the first check
    // and the lock. Fresh QFileInfo objects are used because InfoNovo may answer from its cache.
    if (QFileInfo::exists(Novo) || QFileInfo(Novo).isSymLink())
        return Falhar(u"o arquivo %1 já existe; escolha um nome novo (um banco existente nunca é substituído)."_s.arg(Novo));

    Registrar(u"INFO"_s, u"Restauração do banco iniciada: %1 → %2"_s.arg(AOpcoes.ArquivoZip, Novo));

    QList<TEntradaArquivo> Entradas;
    try {
        Entradas = TRestauracaoArquivos::LerConteudo(AOpcoes.ArquivoZip);
    } catch (const std::exception &E) {
        return Falhar(MensagemDaExcecao(E));
    }
    QString Fbk;
    for (const TEntradaArquivo &E : std::as_const(Entradas)) {
        // Case is ignored, so "X.FBK" counts as a dump too. A second match ends the restore
        // instead of picking one of them.
        if (!E.Pasta && !E.Link && E.Nome.endsWith(u".fbk"_s, Qt::CaseInsensitive)) {
            if (!Fbk.isEmpty())
                return Falhar(u"o arquivo tem mais de um dump (.fbk)."_s);
            Fbk = E.Nome;
        }
    }
    if (Fbk.isEmpty())
        return Falhar(u"o arquivo %1 não contém um dump (.fbk)."_s.arg(AOpcoes.ArquivoZip));

    const QString Base = AOpcoes.PastaTrabalho.isEmpty() ? QDir::tempPath() : AOpcoes.PastaTrabalho;
    QDir().mkpath(Base);
    // Both places are swept because a killed restore may have left a folder in the work folder,
    // beside the target, or in both.
    RemoverSobras(Base);
    RemoverSobras(PastaAlvo);
    TPastaPrivada Privada(Base);
    if (!Privada.Ok())
        return Falhar(u"não foi possível criar a pasta de trabalho em %1."_s.arg(Base));
    // gbak builds the database under a private folder beside the target,
    // and it takes the final name only once its rows were counted.
    std::unique_ptr<TPastaPrivada> PrivadaAlvo;
    // When the work folder is the target's own folder, one private folder serves both the dump and
    // the new database. Otherwise a second one keeps the final rename near the target, as
    // QFile::rename falls back to copying the content between different volumes.
    if (!TSistemaArquivos::MesmoArquivo(Base, PastaAlvo)) {
        PrivadaAlvo = std::make_unique<TPastaPrivada>(PastaAlvo);
        if (!PrivadaAlvo->Ok())
            return Falhar(u"não foi possível criar a pasta de trabalho em %1."_s.arg(PastaAlvo));
    }
    // With work folder /tmp and target /dados/novo.fdb, this is /dados/.lumivo-restauracao-<12 hex
    // digits>/novo.fdb.
    const QString Provisorio = QDir(PrivadaAlvo ? PrivadaAlvo->Caminho() : Privada.Caminho()).filePath(InfoNovo.fileName());

    TOpcoesRestauracao Extrair;
    Extrair.PastaDestino = Privada.Caminho();
    Extrair.Selecao = {Fbk};
    Extrair.Senha = AOpcoes.SenhaArquivo;
    TResultadoRestauracao Extraido;
    try {
        Extraido = TRestauracaoArquivos::Restaurar(AOpcoes.ArquivoZip, Extrair);
    } catch (const std::exception &E) {
        return Falhar(MensagemDaExcecao(E));
    }
    // A damaged entry does not throw but shows up in the counters, so exactly one restored file is
    // required before gbak runs. The path is then taken from Gravados, not rebuilt from the entry
    // name.
    if (Extraido.Restaurados != 1 || Extraido.Gravados.isEmpty())
        return Falhar(u"não foi possível extrair o dump."_s, Extraido.Erros.join(u"\r\n"_s));
    const QString ArquivoFbk = Extraido.Gravados.constFirst();

    QStringList Argumentos = {u"-c"_s};
    if (!AOpcoes.Usuario.isEmpty())
        Argumentos << u"-user"_s << AOpcoes.Usuario;
    Argumentos << ArquivoFbk << Provisorio;
    // The password travels in the environment alone and stays out of the argument list; the user
    // name, when given, goes both ways.
    const QStringList Ambiente = {u"ISC_USER="_s + AOpcoes.Usuario, u"ISC_PASSWORD="_s + AOpcoes.Senha};
    const TResultadoProcesso P = TProcessoExterno::Executar(AOpcoes.Gbak, Argumentos, Ambiente, KLimiteGbakMs);
    // The order of the tests matters: the exit code says something only about a process that
    // started and ended by itself.
    QString ErroGbak;
    if (!P.Iniciou)
        ErroGbak = u"não foi possível iniciar o gbak (código %1)."_s.arg(P.CodigoErroSistema);
    else if (P.TempoEsgotado)
        ErroGbak = u"o gbak demorou mais de 30 minutos."_s;
    else if (P.Interrompido)
        ErroGbak = u"a restauração foi interrompida."_s;
    else if (P.CodigoSaida != 0)
        ErroGbak = u"o gbak encerrou com código de erro %1."_s.arg(P.CodigoSaida);
    // A half-made database stays in the private folder, which goes with it.
    if (!ErroGbak.isEmpty())
        return Falhar(ErroGbak);
    try {
        R.Tabelas = ContarLinhas(Provisorio);
    } catch (const std::exception &E) {
        return Falhar(MensagemDaExcecao(E));
    }
    // Never over a file that appeared meanwhile (the rename refuses to
    // replace one).
    if (!QFile::rename(Provisorio, Novo))
        return Falhar(u"não foi possível dar ao banco restaurado o nome %1."_s.arg(Novo));
    for (const auto &T : std::as_const(R.Tabelas))
        R.TotalLinhas += T.second;
    // Set after the rename, so Ok implies that the database stands under its final name.
    R.Ok = true;
    QStringList Detalhe;
    for (const auto &T : std::as_const(R.Tabelas))
        Detalhe << u"%1: %2"_s.arg(T.first).arg(T.second);
    Registrar(u"INFO"_s,
              u"Banco restaurado: %1 (%2 tabelas, %3 registros)"_s.arg(Novo).arg(R.Tabelas.size()).arg(R.TotalLinhas),
              Detalhe.join(u"\r\n"_s));
    return R;
}
