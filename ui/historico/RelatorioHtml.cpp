/*
 * Turns a set of backup runs into an HTML page and writes it to disk. Linhas builds the page as a
 * list of lines, passing the values through the small formatting functions and Escapar; Gravar has
 * Conteudo turn those lines into bytes and saves them in one write. Nothing is kept between calls,
 * so each function depends only on its arguments and, for number formats, on the locale.
 */
#include "ui/historico/RelatorioHtml.h"

#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"

#include <QLocale>
#include <QSaveFile>

using namespace Qt::StringLiterals;

QString TRelatorioHtml::Escapar(const QString &ATexto)
{
    QString R = ATexto.toHtmlEscaped();
    // Control characters are not allowed in an HTML document; the run's
    // texts never mean them, so they are shown as the replacement mark.
    for (QChar &C : R) {
        // Tab, line feed and carriage return are kept; U+0001 or U+007F becomes U+FFFD. One
        // character replaces one, so the length does not change.
        const char16_t U = C.unicode();
        if ((U < 0x20 && U != u'\t' && U != u'\n' && U != u'\r') || U == 0x7F)
            C = QChar(0xFFFD);
    }
    return R;
}

QString TRelatorioHtml::Quantidade(qint64 AQuantidade)
{
    QLocale Local;
    // Some locales, such as C, leave the group separator out by default. Clearing that option
    // makes 12345 come out as 12.345 in Brazilian Portuguese and 12,345 in C.
    Local.setNumberOptions(Local.numberOptions() & ~QLocale::OmitGroupSeparator);
    return Local.toString(AQuantidade);
}

QString TRelatorioHtml::ClasseStatus(const QString &AStatus)
{
    if (AStatus == u"SUCESSO"_s)
        return u"ok"_s;
    if (AStatus == u"FALHA"_s)
        return u"erro"_s;
    if (AStatus == u"PARCIAL"_s)
        return u"parcial"_s;
    // A status without a class leaves its cell in the normal text colour. The names above must
    // match the selectors in the style block of Linhas.
    return {};
}

QString TRelatorioHtml::NomeProposto(const QDate &AHoje)
{
    // Year, month and day with fixed widths make the names sort by date.
    return u"LumivoBackup_Historico_"_s + AHoje.toString(u"yyyyMMdd"_s) + u".html"_s;
}

QString TRelatorioHtml::Criptografado(const QString &AValor)
{
    return AValor == u"S"_s ? u"Sim (AES-256)"_s : u"Não"_s;
}

QString TRelatorioHtml::RestauracaoTestada(const QString &AValor)
{
    if (AValor == u"S"_s)
        return u"OK"_s;
    if (AValor == u"F"_s)
        return u"FALHOU"_s;
    return u"não testada"_s;
}

QStringList TRelatorioHtml::Linhas(const TRowSet &AHistorico, const QDateTime &AGeradoEm)
{
    QStringList L;
    // The heading row is the first child of the table, so the first run is the second and gets the
    // tint of the even rows. An empty history still gives a complete page with only the headings.
    L << u"<!DOCTYPE html><html><head><meta charset=\"UTF-8\">"_s
      << u"<title>Lumivo Backup — Histórico</title>"_s
      << u"<style>"_s
      << u"body{font-family:Segoe UI,sans-serif;font-size:13px;color:#333;margin:24px}"_s
      << u"h1{color:#72B472;border-bottom:2px solid #72B472;padding-bottom:8px}"_s
      << u"table{width:100%;border-collapse:collapse;margin-top:16px}"_s
      << u"th{background:#72B472;color:#fff;padding:8px 12px;text-align:left;font-size:12px}"_s
      << u"td{padding:7px 12px;border-bottom:1px solid #eee;font-size:12px}"_s
      << u"tr:nth-child(even){background:#f8fff8}"_s
      << u".ok{color:#509650;font-weight:bold}"_s
      << u".erro{color:#C0392B;font-weight:bold}"_s
      << u".parcial{color:#E67E22;font-weight:bold}"_s
      << u"</style></head><body>"_s
      << u"<h1>Lumivo Backup — Relatório de Histórico</h1>"_s
      << u"<p>Gerado em: "_s + AGeradoEm.toString(u"dd/MM/yyyy hh:mm:ss"_s) + u"</p>"_s
      << u"<table>"_s
      << u"<tr><th>Data/Hora</th><th>Tipo</th><th>Status</th><th>Arquivos</th><th>ZIP</th>"
         "<th>Duração</th><th>Destinos OK</th><th>Disparado</th><th>Restauração testada</th><th>Criptografado</th></tr>"_s;

    // A copy, so that walking it leaves the caller's cursor where it was.
    TRowSet H = AHistorico;
    for (H.First(); !H.Eof(); H.Next()) {
        const QString Status = H.AsString(u"STATUS"_s);
        // All eleven values go in through one arg call, so a "%1" inside a database text is not
        // taken for a placeholder. The class needs no escaping because ClasseStatus returns only
        // fixed words.
        L << u"<tr><td>%1</td><td>%2</td><td class=\"%3\">%4</td><td>%5</td><td>%6</td><td>%7</td>"
             "<td>%8</td><td>%9</td><td>%10</td><td>%11</td></tr>"_s
                 .arg(Escapar(TLumivoUtil::FormatarDataHora(H.AsDateTime(u"DT_INICIO"_s))),
                      Escapar(H.AsString(u"TIPO_BACKUP"_s)), ClasseStatus(Status), Escapar(Status),
                      Escapar(Quantidade(H.AsInteger(u"QTD_ARQUIVOS"_s))),
                      Escapar(TLumivoUtil::FormatarBytes(H.AsLargeInt(u"TAMANHO_ZIP_BYTES"_s))),
                      Escapar(TLumivoUtil::FormatarSegundos(H.AsInteger(u"DURACAO_SEGUNDOS"_s))),
                      Escapar(H.AsString(u"DESTINOS_OK"_s)), Escapar(H.AsString(u"DISPARADO_POR"_s)),
                      Escapar(RestauracaoTestada(H.AsString(u"RESTAURACAO_TESTADA"_s))),
                      Escapar(Criptografado(H.AsString(u"CRIPTOGRAFADO"_s))));
    }
    L << u"</table></body></html>"_s;
    return L;
}

QByteArray TRelatorioHtml::Conteudo(const QStringList &ALinhas)
{
    // The byte-order mark comes once, before the first line: a single line "ab" gives 3 + 2 + 2 =
    // 7 bytes.
    QByteArray R("\xEF\xBB\xBF");
    for (const QString &Linha : ALinhas)
        R += Linha.toUtf8() + "\r\n";
    return R;
}

void TRelatorioHtml::Gravar(const QString &ACaminho, const QStringList &ALinhas)
{
    QSaveFile Arquivo(ACaminho);
    // Never fall back to writing over the target in place.
    Arquivo.setDirectWriteFallback(false);
    // Unbuffered: a write that fails (disk full) fails here, where it is
    // seen, and not in a flush whose error the commit would not report.
    if (!Arquivo.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw EErroArquivo(Arquivo.errorString());
    const QByteArray Bytes = Conteudo(ALinhas);
    if (Arquivo.write(Bytes) != Bytes.size()) {
        // The reason is taken before cancelWriting, so that it is still the one from the write.
        const QString Motivo = Arquivo.errorString();
        Arquivo.cancelWriting();
        throw EErroArquivo(Motivo);
    }
    // Only here does the new file take the target's name.
    if (!Arquivo.commit())
        throw EErroArquivo(Arquivo.errorString());
}
