#include "engine/execucao/EtapaBanco.h"

#include "engine/arquivos/SistemaArquivos.h"
#include "engine/banco/CopiaCongelada.h"
#include "engine/banco/CopiaConsistente.h"
#include "engine/banco/TesteRestauracao.h"
#include "engine/execucao/ContextoExecucao.h"
#include "engine/execucao/EtapaArquivamento.h"
#include "engine/reuso/IndiceReuso.h"
#include "engine/reuso/PedacosAnteriores.h"
#include "engine/zip/NivelCompressao.h"
#include "engine/zip/CriptografiaBackup.h"
#include "engine/zip/ZipWriter.h"
#include "store/DmBackup.h"
#include "util/LumivoUtil.h"
#include "util/ProcessoExterno.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

qint64 Tamanho(const QString &ACaminho)
{
    const QFileInfo F(ACaminho);
    return F.exists() ? F.size() : 0;
}

} // namespace

void TEtapaBanco::PlanejarCopia(TContextoExecucao &C, TCopiaBanco &ACopia)
{
    ACopia = TCopiaBanco();
    C.FdbCopia.clear();
    const QString Origem = C.Config.GbakBancoPath.trimmed();
    if (Origem.isEmpty())
        return;
    if (!QFileInfo(Origem).isFile()) {
        C.Log(u"AVISO"_s, u"BACKUP"_s, u"Banco nao encontrado para copia: "_s + Origem);
        return;
    }
    const QString Alvo = JuntarCaminho(C.Diario.Pasta(), QFileInfo(Origem).fileName());
    // The working folder may be the database's own folder: the "copy" would
    // then be the live database itself.
    if (TSistemaArquivos::MesmoArquivo(Origem, Alvo)) {
        C.Log(u"ERRO"_s, u"BACKUP"_s,
              u"Nao foi possivel copiar o banco: a pasta temporária é a pasta do próprio banco."_s);
        return;
    }
    C.Progresso(u"Copiando arquivo do banco para pasta temp..."_s, 12);
    try {
        // Registered before copying so that a copy cut short is deleted too,
        // with the delta the copy may get while gbak dumps it.
        C.Diario.Registrar(Alvo);
        C.Diario.Registrar(TCopiaCongelada::Delta(Alvo));
        if (!TSistemaArquivos::RemoverEntrada(Alvo))
            throw EErroArquivo(u"Não foi possível substituir %1"_s.arg(Alvo));
    } catch (const std::exception &E) {
        C.Log(u"AVISO"_s, u"BACKUP"_s, u"Nao foi possivel copiar o banco: "_s + MensagemDaExcecao(E));
        return;
    }
    C.FdbCopia = Alvo;
    ACopia.Origem = Origem;
    ACopia.Alvo = Alvo;
    // Taken under the database's backup lock when it can be, so that the
    // copy is consistent although the ERP may be writing; otherwise a
    // plain copy, reported as such. Switched off in the settings: no lock is
    // asked for (a plain copy, with the same notice).
    ACopia.Erp = TBancoErp::DaConfiguracao(C.Config);
    if (C.Config.CopiaConsistente)
        ACopia.Nbackup = TCopiaConsistente::NbackupAoLadoDe(C.Config.GbakPath.trimmed());
}

TEtapaBanco::TFimCopia TEtapaBanco::FazerCopia(const TCopiaBanco &ACopia, const TAmbienteEtapa &AAmbiente)
{
    if (ACopia.Origem.isEmpty())
        return TFimCopia::Nenhuma;
    TResultadoCopiaBanco R;
    try {
        R = TCopiaConsistente::Copiar(
            ACopia.Erp, ACopia.Nbackup, ACopia.Alvo, AAmbiente.Interrompido(),
            [&AAmbiente](const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                         const QString &ADetalhe) { AAmbiente.Log(ANivel, ACategoria, AMensagem, ADetalhe); });
    } catch (const std::exception &E) {
        R.Erro = MensagemDaExcecao(E);
    }
    if (R.Interrompido)
        return TFimCopia::Interrompida;
    if (R.OutroProcesso)
        return TFimCopia::OutroProcesso;
    if (!R.Copiado) {
        if (!TSistemaArquivos::MesmoArquivo(ACopia.Origem, ACopia.Alvo))
            TSistemaArquivos::RemoverEntrada(ACopia.Alvo);
        AAmbiente.Log(u"AVISO"_s, u"BACKUP"_s, u"Nao foi possivel copiar o banco: "_s + R.Erro);
        return TFimCopia::Falhou;
    }
    AAmbiente.Log(u"INFO"_s, u"BACKUP"_s, u"Banco copiado para temp: "_s + QFileInfo(ACopia.Origem).fileName());
    return TFimCopia::Copiada;
}

bool TEtapaBanco::PrepararDump(TContextoExecucao &C, TChamadaGbak &AChamada)
{
    AChamada = TChamadaGbak();
    const QString Gbak = C.Config.GbakPath.trimmed();
    const QString Banco = C.Config.GbakBancoPath.trimmed();
    const QString Host = C.Config.GbakHost.trimmed();
    const QString Usuario = C.Config.GbakUsuario.trimmed();
    const QString Senha = C.Config.GbakSenha.trimmed();
    const int Porta = C.Config.GbakPorta;

    if (Gbak.isEmpty()) {
        C.Log(u"AVISO"_s, u"GBAK"_s, u"GBak não configurado - pulando backup do banco."_s);
        return true;
    }
    if (!QFileInfo(Gbak).isFile()) {
        C.Log(u"ERRO"_s, u"GBAK"_s, u"gbak.exe não encontrado: "_s + Gbak);
        return false;
    }
    if (Banco.isEmpty() || !QFileInfo(Banco).isFile()) {
        C.Log(u"ERRO"_s, u"GBAK"_s, u"Banco de dados não encontrado: "_s + Banco);
        return false;
    }
    // gbak writes to its standard output, compressed into the database
    // archive as it comes: no dump file is ever written. The archive is
    // journalled first, so a run cut short leaves nothing.
    const QString Nome = C.GerarNomeArquivo(u"LumivoGBak"_s, u".fbk"_s);
    const QString Zip = JuntarCaminho(C.Diario.Pasta(), QFileInfo(Nome).completeBaseName() + u".zip"_s);
    try {
        C.Diario.Preparar(Zip);
    } catch (const std::exception &E) {
        C.Log(u"ERRO"_s, u"GBAK"_s, u"Não foi possível preparar o arquivo do GBak: "_s + Zip, MensagemDaExcecao(E));
        return false;
    }
    C.ArquivoGbak = JuntarCaminho(C.Diario.Pasta(), Nome);
    C.ArquivoGbakZip = Zip;
    C.TamanhoDump = 0;
    const QString &Copia = C.FdbCopia;
    C.Progresso(u"Iniciando GBak - backup do banco Firebird..."_s, 20);

    // gbak reads the working copy (being made now, beside the folder
    // archive) or, when none can be made, the live database.
    const auto Montar = [&](bool ACopia, QStringList &AArgumentos, QString &AParametros) {
        QString Base;
        if (!Host.isEmpty())
            Base = u"%1/%2:%3"_s.arg(Host).arg(Porta).arg(Banco);
        else
            Base = ACopia ? Copia : Banco;
        // The working copy is thrown away after the run: gbak's garbage
        // collection would only write hundreds of megabytes into it (-g).
        // The live database, local or on a server, keeps gbak's default.
        const bool DaCopia = Host.isEmpty() && ACopia;
        // The password travels in gbak's own environment, not on its
        // command line, where every user of the machine could read it.
        const QString Saida = u"stdout"_s;
        AArgumentos = QStringList{u"-b"_s, u"-v"_s, u"-t"_s};
        if (DaCopia)
            AArgumentos << u"-g"_s;
        AArgumentos << u"-user"_s << Usuario << Base << Saida;
        AParametros = u"-b -v -t%1 -user %2 -password %3 \"%4\" \"%5\""_s
                          .arg(DaCopia ? u" -g"_s : QString(), Usuario, Senha.isEmpty() ? QString() : u"****"_s,
                               Base, Saida);
    };
    Montar(!Copia.isEmpty(), AChamada.Argumentos, AChamada.Parametros);
    Montar(false, AChamada.ArgumentosBanco, AChamada.ParametrosBanco);
    C.Log(u"INFO"_s, u"GBAK"_s, u"Executando: "_s + Gbak, u"Parâmetros: "_s + AChamada.Parametros);
    AChamada.Programa = Gbak;
    AChamada.Ambiente = {u"ISC_USER="_s + Usuario, u"ISC_PASSWORD="_s + Senha};
    AChamada.Zip = Zip;
    AChamada.Entrada = Nome;
    AChamada.SenhaZip = SenhaDosArquivos(C.Config);
    AChamada.LeCopia = Host.isEmpty() && !Copia.isEmpty();
    PrepararReusoDump(C, AChamada);
    return true;
}

void TEtapaBanco::PrepararReusoDump(TContextoExecucao &C, TChamadaGbak &AChamada)
{
    C.IndiceReusoDump.reset();
    try {
        AChamada.IndiceDump = TEtapaArquivamento::NovoIndice(C, TIndiceReuso::KNomeArquivoDump,
                                                             TIndiceReuso::KNomePendenteDump, !AChamada.SenhaZip.isEmpty());
        if (!AChamada.IndiceDump)
            return;
        C.IndiceReusoDump = AChamada.IndiceDump;
        auto Lido = std::make_shared<TIndiceLido>();
        if (!Lido->Ler(JuntarCaminho(C.Diario.Pasta(), TIndiceReuso::KNomeArquivoDump)) || Lido->QtdPedacos() == 0)
            return;
        std::vector<std::pair<QString, QString>> Ilegiveis;
        const QString Anterior =
            Lido->CopiaIntacta(TEtapaArquivamento::PastasLocais(C), u"LumivoGBak_"_s, Ilegiveis);
        for (const auto &[Copia, Motivo] : Ilegiveis)
            C.Log(u"AVISO"_s, u"ZIP"_s, u"Backup anterior ilegível: "_s + Copia, Motivo);
        if (Anterior.isEmpty())
            return;
        auto Pedacos = std::make_shared<TPedacosAnteriores>(std::move(Lido), Anterior);
        if (Pedacos->Ativo()) {
            AChamada.PedacosDump = std::move(Pedacos);
            C.Log(u"INFO"_s, u"ZIP"_s, u"Blocos sem alteração do dump serão copiados do backup anterior: "_s + Anterior);
        }
    } catch (const std::exception &E) {
        // Without the index the dump is only compressed as always.
        C.Log(u"AVISO"_s, u"ZIP"_s, u"Reaproveitamento do dump anterior desativado nesta execução."_s,
              MensagemDaExcecao(E));
        AChamada.IndiceDump.reset();
        AChamada.PedacosDump.reset();
        C.IndiceReusoDump.reset();
    }
}

qint64 TEtapaBanco::ExecutarDump(const TChamadaGbak &AChamada, bool ADaCopia, const TAmbienteEtapa &AAmbiente)
{
    if (AChamada.Programa.isEmpty())
        return 0;
    const QString &Zip = AChamada.Zip;
    const QStringList &Argumentos = ADaCopia ? AChamada.Argumentos : AChamada.ArgumentosBanco;
    // The working copy could not be made: gbak reads the database itself.
    if (!ADaCopia && AChamada.ParametrosBanco != AChamada.Parametros)
        AAmbiente.Log(u"INFO"_s, u"GBAK"_s, u"Executando: "_s + AChamada.Programa,
                      u"Parâmetros: "_s + AChamada.ParametrosBanco);
    qint64 TamanhoDump = -1;
    try {
        AAmbiente.VerificarInterrupcao();
        TZipWriter Escritor;
        Escritor.DefinirSenha(AChamada.SenhaZip);
        Escritor.DefinirNivel(TNivelCompressao::Para(TNivelCompressao::TConteudo::Banco));
        Escritor.DefinirInterrupcao(AAmbiente.Interrompido());
        // gbak writes slower than its output is compressed, and the run's
        // archive is written at the same time (the database copy beside the
        // dump): a few blocks in flight keep the memory down.
        Escritor.DefinirLimiteEmVoo(qint64(4) << 20);
        Escritor.Criar(Zip);
        if (AChamada.IndiceDump) {
            // The dump's rows move every day: blocks cut by content keep
            // most of them, and their pieces, from one dump to the next.
            Escritor.DefinirAoGravar(
                [G = AChamada.IndiceDump.get()](const TZipWriter::TEntradaGravada &E) { G->Registrar(E); });
            Escritor.DefinirCorteConteudo(true);
            Escritor.DefinirPedacos(AChamada.PedacosDump, true);
        }
        TProcessoCanal Gbak(AChamada.Programa, Argumentos, AChamada.Ambiente, KLimiteGbakMs,
                            TProcessoCanal::TSentido::Leitura);
        QString ErroZip;
        if (Gbak.Iniciar()) {
            try {
                Escritor.AdicionarFluxo(Gbak, AChamada.Entrada, QDateTime::currentDateTime());
            } catch (const EZipInterrompido &) {
                // Judged by gbak's end below (it was ended with the run).
            } catch (const std::exception &E) {
                ErroZip = MensagemDaExcecao(E);
            }
        }
        // Ends a gbak still writing (the archive failed) and waits for it.
        const TResultadoProcesso R = Gbak.Concluir();
        const QString Saida = TTesteRestauracao::UltimasLinhas(QString::fromLocal8Bit(Gbak.Erros()), 12);
        if (!ErroZip.isEmpty())
            AAmbiente.Log(u"ERRO"_s, u"ZIP"_s, u"Erro ao zipar arquivo: "_s + AChamada.Entrada, ErroZip);
        bool Ok = ErroZip.isEmpty();
        Ok = AAmbiente.ProcessoConcluido(R, u"GBAK"_s, u"Falha ao iniciar gbak.exe"_s,
                                              u"Timeout: GBak demorou mais de 30 minutos."_s,
                                              u"GBak encerrou com código de erro: %1"_s) && Ok;
        if (!Ok && R.Iniciou && !Saida.isEmpty())
            AAmbiente.Log(u"ERRO"_s, u"GBAK"_s, u"Saída do GBak:"_s, Saida);
        AAmbiente.VerificarInterrupcao();
        if (Ok && Escritor.BytesOriginais() <= 0) {
            AAmbiente.Log(u"ERRO"_s, u"GBAK"_s, u"Arquivo .fbk não foi gerado pelo GBak."_s);
            Ok = false;
        }
        if (Ok) {
            Escritor.Fechar();
            TamanhoDump = Escritor.BytesOriginais();
            if (AChamada.PedacosDump)
                AChamada.PedacosDump->Relatar(Escritor, AAmbiente, u"Blocos sem alteração do dump"_s);
        }
    } catch (const EBackupInterrompido &) {
        // The run stops at its own next check.
        TamanhoDump = -1;
    } catch (const std::exception &E) {
        AAmbiente.Log(u"ERRO"_s, u"ZIP"_s, u"Erro ao zipar arquivo: "_s + AChamada.Entrada, MensagemDaExcecao(E));
        TamanhoDump = -1;
    }
    if (TamanhoDump < 0) {
        // What a failed gbak left is no dump: it is never delivered (it would
        // replace the last good one) and the run names no dump file.
        TSistemaArquivos::RemoverEntrada(Zip);
        return -1;
    }
    AAmbiente.Log(u"INFO"_s, u"GBAK"_s,
                  u"GBak concluído. Arquivo: %1 (%2)"_s.arg(AChamada.Entrada, TLumivoUtil::FormatarBytes(TamanhoDump)));
    AAmbiente.Log(u"INFO"_s, u"ZIP"_s,
                  u"Banco compactado: %1 (%2)"_s.arg(QFileInfo(Zip).fileName(), TLumivoUtil::FormatarBytes(Tamanho(Zip))));
    return TamanhoDump;
}

bool TEtapaBanco::TestarRestauracao(TContextoExecucao &C)
{
    C.Progresso(u"Testando restauração do dump (gbak -c)..."_s, 70);
    const TResultadoTesteRestauracao T = TTesteRestauracao::TestarZip(
        C.Config.GbakPath.trimmed(), C.ArquivoGbakZip, SenhaDosArquivos(C.Config), C.Diario.Pasta(),
        C.Config.GbakUsuario.trimmed(), C.Config.GbakSenha.trimmed(), KLimiteGbakMs);
    if (T.Interrompido)
        throw EBackupInterrompido();
    try {
        DmBackup->MarcarRestauracaoTestada(C.IdHistorico, T.Ok ? u"S"_s : u"F"_s);
    } catch (const std::exception &E) {
        C.Log(u"AVISO"_s, u"BACKUP"_s, u"Não foi possível registrar o teste de restauração: "_s + MensagemDaExcecao(E));
    }
    if (T.Ok) {
        qint64 Linhas = 0;
        for (const auto &Tabela : T.Linhas)
            Linhas += Tabela.second;
        C.Log(u"INFO"_s, u"GBAK"_s,
              u"Teste de restauração do dump OK: %1 tabelas, %2 registros."_s.arg(T.Linhas.size()).arg(Linhas));
        return true;
    }
    C.Log(u"ERRO"_s, u"GBAK"_s, QString::fromUtf8(TTesteRestauracao::KMsgFalhou), (T.Erro + u"\r\n"_s + T.Detalhe).trimmed());
    // A dump that does not restore is no dump: never delivered, never named.
    DescartarDump(C);
    return false;
}

void TEtapaBanco::DescartarDump(TContextoExecucao &C)
{
    if (!C.ArquivoGbakZip.isEmpty() && !C.Diario.EhBancoDoErp(C.ArquivoGbakZip))
        TSistemaArquivos::RemoverEntrada(C.ArquivoGbakZip);
    C.ArquivoGbakZip.clear();
    C.ArquivoGbak.clear();
    C.TamanhoDump = 0;
}
