#include "engine/RestauracaoBanco.h"

#include "engine/RestauracaoArquivos.h"
#include "engine/SvcBackup.h"
#include "engine/TesteRestauracao.h"
#include "util/ErroLumivo.h"
#include "util/ProcessoExterno.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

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
    auto Falhar = [&](const QString &AErro, const QString &ADetalhe = QString()) {
        R.Ok = false;
        R.Erro = AErro;
        Registrar(u"ERRO"_s, u"Restauração do banco falhou: "_s + AErro, ADetalhe);
        return R;
    };

    const QString Novo = QDir::cleanPath(QDir(AOpcoes.NovoBanco).absolutePath());
    const QFileInfo InfoNovo(Novo);
    if (AOpcoes.NovoBanco.trimmed().isEmpty())
        return Falhar(u"informe o nome do novo arquivo de banco de dados."_s);
    if (InfoNovo.exists() || InfoNovo.isSymLink())
        return Falhar(u"o arquivo %1 já existe; escolha um nome novo (um banco existente nunca é substituído)."_s.arg(Novo));
    if (!QFileInfo(InfoNovo.path()).isDir())
        return Falhar(u"a pasta %1 não existe."_s.arg(InfoNovo.path()));
    if (AOpcoes.Gbak.trimmed().isEmpty() || !QFileInfo(AOpcoes.Gbak).isFile())
        return Falhar(u"gbak não encontrado: %1"_s.arg(AOpcoes.Gbak));

    Registrar(u"INFO"_s, u"Restauração do banco iniciada: %1 → %2"_s.arg(AOpcoes.ArquivoZip, Novo));

    QList<TEntradaArquivo> Entradas;
    try {
        Entradas = TRestauracaoArquivos::LerConteudo(AOpcoes.ArquivoZip);
    } catch (const std::exception &E) {
        return Falhar(MensagemDaExcecao(E));
    }
    QString Fbk;
    for (const TEntradaArquivo &E : std::as_const(Entradas)) {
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
    QTemporaryDir Privada(QDir(Base).filePath(u"restauracao-XXXXXX"_s));
    if (!Privada.isValid())
        return Falhar(u"não foi possível criar a pasta de trabalho em %1: %2"_s.arg(Base, Privada.errorString()));

    TOpcoesRestauracao Extrair;
    Extrair.PastaDestino = Privada.path();
    Extrair.Selecao = {Fbk};
    Extrair.Senha = AOpcoes.SenhaArquivo;
    TResultadoRestauracao Extraido;
    try {
        Extraido = TRestauracaoArquivos::Restaurar(AOpcoes.ArquivoZip, Extrair);
    } catch (const std::exception &E) {
        return Falhar(MensagemDaExcecao(E));
    }
    if (Extraido.Restaurados != 1 || Extraido.Gravados.isEmpty())
        return Falhar(u"não foi possível extrair o dump."_s, Extraido.Erros.join(u"\r\n"_s));
    const QString ArquivoFbk = Extraido.Gravados.constFirst();

    QStringList Argumentos = {u"-c"_s};
    if (!AOpcoes.Usuario.isEmpty())
        Argumentos << u"-user"_s << AOpcoes.Usuario;
    Argumentos << ArquivoFbk << Novo;
    const QStringList Ambiente = {u"ISC_USER="_s + AOpcoes.Usuario, u"ISC_PASSWORD="_s + AOpcoes.Senha};
    const TResultadoProcesso P = TProcessoExterno::Executar(AOpcoes.Gbak, Argumentos, Ambiente, TSvcBackup::KLimiteGbakMs);
    QString ErroGbak;
    if (!P.Iniciou)
        ErroGbak = u"não foi possível iniciar o gbak (código %1)."_s.arg(P.CodigoErroSistema);
    else if (P.TempoEsgotado)
        ErroGbak = u"o gbak demorou mais de 30 minutos."_s;
    else if (P.Interrompido)
        ErroGbak = u"a restauração foi interrompida."_s;
    else if (P.CodigoSaida != 0)
        ErroGbak = u"o gbak encerrou com código de erro %1."_s.arg(P.CodigoSaida);
    if (!ErroGbak.isEmpty()) {
        // The target did not exist before: whatever is there now is the
        // failed restore's half-made file.
        QFile::remove(Novo);
        return Falhar(ErroGbak);
    }
    try {
        R.Tabelas = ContarLinhas(Novo);
    } catch (const std::exception &E) {
        return Falhar(MensagemDaExcecao(E));
    }
    for (const auto &T : std::as_const(R.Tabelas))
        R.TotalLinhas += T.second;
    R.Ok = true;
    QStringList Detalhe;
    for (const auto &T : std::as_const(R.Tabelas))
        Detalhe << u"%1: %2"_s.arg(T.first).arg(T.second);
    Registrar(u"INFO"_s,
              u"Banco restaurado: %1 (%2 tabelas, %3 registros)"_s.arg(Novo).arg(R.Tabelas.size()).arg(R.TotalLinhas),
              Detalhe.join(u"\r\n"_s));
    return R;
}
