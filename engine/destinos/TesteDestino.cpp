/*
 * Tries out a cloud or folder destination and answers with a flag and a text for the user.
 * TestarRclone lists the top of the remote once with rclone, while TestarPasta writes a temporary
 * file and then weighs the free space against the last backup. Both check the typed values first,
 * before they start a process or touch the disk, and return at the first problem.
 */
#include "engine/destinos/TesteDestino.h"

#include "util/LumivoUtil.h"
#include "util/ProcessoExterno.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>

using namespace Qt::StringLiterals;

namespace {

TRespostaTeste Resultado(bool AOk, const QString &ATexto)
{
    TRespostaTeste R;
    R.Ok = AOk;
    R.Texto = ATexto;
    return R;
}

} // namespace

TRespostaTeste TTesteDestino::TestarRclone(const QString &ARclone, const QString &ARemotoBase)
{
    const QString Rclone = ARclone.trimmed();
    // isFile looks at the given path itself and does not search PATH, so a bare "rclone" is found
    // only in the current folder.
    if (Rclone.isEmpty() || !QFileInfo(Rclone).isFile())
        return Resultado(false, u"rclone não encontrado no caminho informado: %1"_s.arg(Rclone));
    const QString Base = ARemotoBase.trimmed();
    const qsizetype DoisPontos = Base.indexOf(u':');
    // -1 means no colon and 0 means an empty remote name, as in ":pasta"; both are refused.
    if (DoisPontos <= 0)
        return Resultado(false, u"Informe o remote base no formato nome:pasta (por exemplo gdrive:lumivo-backups)."_s);
    // Keeps the name with its colon, "gdrive:" from "gdrive:lumivo-backups". The folder part is
    // not tested, so one that does not exist yet is no failure.
    const QString Remoto = Base.left(DoisPontos + 1);

    QByteArray Saida;
    // "--" ends rclone's options: a remote name cannot turn into one.
    const TResultadoProcesso P = TProcessoExterno::ExecutarCapturando(
        Rclone, {u"lsd"_s, u"--max-depth"_s, u"1"_s, u"--"_s, Remoto}, {}, KLimiteRcloneMs, Saida);
    // Start, time limit and interruption are checked before the exit code, which tells something
    // only about a process that ran to its end.
    if (!P.Iniciou)
        return Resultado(false, u"Não foi possível executar o rclone (erro %1)."_s.arg(P.CodigoErroSistema));
    if (P.TempoEsgotado)
        return Resultado(false, u"O remote \"%1\" não respondeu em %2 segundos (rede, credenciais ou serviço)."_s
                                    .arg(Remoto)
                                    .arg(KLimiteRcloneMs / 1000));
    if (P.Interrompido)
        return Resultado(false, u"Teste interrompido."_s);
    if (P.CodigoSaida == 0)
        return Resultado(true, u"Remote \"%1\" acessível pelo rclone."_s.arg(Remoto));
    // Depends on the wording rclone prints for an unknown remote; with any other wording the
    // general message below is given.
    if (Saida.contains("didn't find section in config file"))
        return Resultado(false, u"O remote \"%1\" não está configurado no rclone (execute \"rclone config\" "
                                "para criá-lo)."_s.arg(Remoto));
    return Resultado(false, u"O rclone não conseguiu acessar o remote \"%1\" (código %2). Verifique a conexão "
                            "e as credenciais do remote."_s.arg(Remoto)
                                .arg(P.CodigoSaida));
}

TRespostaTeste TTesteDestino::TestarPasta(const QString &APasta, qint64 AUltimoTamanho)
{
    const QString Pasta = APasta.trimmed();
    if (Pasta.isEmpty())
        return Resultado(false, u"Informe o caminho do destino."_s);
    const QFileInfo Info(Pasta);
    if (!Info.exists())
        return Resultado(false, u"A pasta não existe (ou não está acessível): %1"_s.arg(Pasta));
    if (!Info.isDir())
        return Resultado(false, u"O caminho não é uma pasta: %1"_s.arg(Pasta));
    {
        // A real write, as the run does: permissions alone do not tell
        // (read-only mounts, network shares, a full disk).
        QTemporaryFile Teste(QDir(Pasta).filePath(u".lumivo-teste-XXXXXX"_s));
        // 13 is the length of the text. The flush is part of the test because QFile buffers
        // writes, so a full disk may show only there. Leaving the block deletes the temporary file
        // before the free space is read.
        if (!Teste.open() || Teste.write("Lumivo Backup", 13) != 13 || !Teste.flush())
            return Resultado(false, u"Não é possível gravar na pasta: %1"_s.arg(Pasta));
    }
    QStorageInfo Disco(Pasta);
    Disco.refresh();
    const qint64 Livre = Disco.bytesAvailable();
    // Qt gives a negative value when it cannot tell the free space; the write above has worked, so
    // the folder still passes.
    if (Livre < 0)
        return Resultado(true, u"Pasta gravável: %1\nEspaço livre desconhecido."_s.arg(Pasta));
    const QString TextoLivre = TLumivoUtil::FormatarBytes(Livre);
    // A size of 0 or less means there is no earlier backup to compare with.
    if (AUltimoTamanho <= 0)
        return Resultado(true, u"Pasta gravável: %1\nEspaço livre: %2 (ainda não há backup no histórico "
                               "para comparar)."_s.arg(Pasta, TextoLivre));
    const QString TextoUltimo = TLumivoUtil::FormatarBytes(AUltimoTamanho);
    // The last size serves as the estimate for the next one: 5 GB free against a last backup of 8
    // GB fails although the folder is writable, while equal sizes pass.
    if (Livre < AUltimoTamanho)
        return Resultado(false, u"Pasta gravável, mas o espaço livre (%1) é menor que o tamanho do último "
                                "backup (%2): o próximo backup pode não caber em %3."_s.arg(TextoLivre, TextoUltimo, Pasta));
    return Resultado(true, u"Pasta gravável: %1\nEspaço livre: %2 (último backup: %3)."_s.arg(Pasta, TextoLivre,
                                                                                          TextoUltimo));
}
