/*
 * Draws the two bar charts of recent runs, size on the left and duration on the right, and answers
 * hover requests for them. Carregar reads the rows from DmBackup, DeRowSet turns them into bars,
 * and Definir stores them and asks for a repaint. Painting also records one hover rectangle per
 * bar in FAreas, first those of the size chart, then those of the duration chart. The tooltip
 * lookup works on these rectangles, so it finds nothing between a change of data and the next
 * paint.
 */
#include "ui/dashboard/GraficosExecucoes.h"

#include "store/DmBackup.h"
#include "ui/comum/Visual.h"
#include "util/LumivoUtil.h"

#include <QHelpEvent>
#include <QLocale>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Red is the fallback for every word other than the two tested, not just for "FALHA".
QColor CorDoStatus(const QString &AStatus)
{
    if (AStatus == u"SUCESSO"_s)
        return TEstilo::Verde;
    if (AStatus == u"PARCIAL"_s)
        return TEstilo::Alerta;
    return TEstilo::Erro;
}

QString Duracao(qint64 ASegundos)
{
    return TLumivoUtil::FormatarSegundos(static_cast<qint32>(ASegundos));
}

} // namespace

// WA_OpaquePaintEvent tells Qt not to clear the background before a paint, so paintEvent has to
// fill the whole widget itself.
TGraficosExecucoes::TGraficosExecucoes(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(u"pnlGraficos"_s);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

QList<TBarraExecucao> TGraficosExecucoes::DeRowSet(const TRowSet &ASet)
{
    QList<TBarraExecucao> R;
    // The walk moves the set's current row, which the const parameter does not allow, so it is
    // done on a copy.
    TRowSet S = ASet;
    for (S.First(); !S.Eof(); S.Next()) {
        TBarraExecucao B;
        B.Id = S.AsInteger(u"ID"_s);
        B.Inicio = S.AsDateTime(u"DT_INICIO"_s);
        // Trimmed because CorDoStatus compares whole words; a trailing blank would turn a
        // successful run red.
        B.Status = S.AsString(u"STATUS"_s).trimmed();
        B.TamanhoZip = S.AsLargeInt(u"TAMANHO_ZIP_BYTES"_s);
        B.Tamanho = S.AsLargeInt(u"TAMANHO_BYTES"_s);
        B.Arquivos = S.AsInteger(u"QTD_ARQUIVOS"_s);
        B.Duracao = S.AsInteger(u"DURACAO_SEGUNDOS"_s);
        B.Anomalia = S.AsInteger(u"ANOMALIAS"_s) > 0;
        R << B;
    }
    return R;
}

void TGraficosExecucoes::Carregar()
{
    Definir(DeRowSet(DmBackup->LerGraficoExecucoes(KDias)));
}

void TGraficosExecucoes::Definir(const QList<TBarraExecucao> &ABarras)
{
    FBarras = ABarras;
    // The old rectangles belong to the old bars. If they stayed until the next paint, hovering
    // could show the wrong run, or index into an empty list.
    FAreas.clear();
    update();
}

QString TGraficosExecucoes::Dica(const TBarraExecucao &ABarra)
{
    // Groups the file count the Brazilian way whatever the system's locale is: 12345 becomes
    // 12.345.
    static const QLocale KBrasil(QLocale::Portuguese, QLocale::Brazil);
    QString T = u"%1 — %2\nTamanho: %3\nArquivos: %4\nDuração: %5"_s.arg(
        TLumivoUtil::FormatarDataHora(ABarra.Inicio), ABarra.Status, TLumivoUtil::FormatarBytes(ABarra.TamanhoZip),
        KBrasil.toString(ABarra.Arquivos), Duracao(ABarra.Duracao));
    if (ABarra.Anomalia)
        T += u"\n⚠ Tamanho fora do normal (veja o histórico)"_s;
    return T;
}

int TGraficosExecucoes::BarraEm(const QPoint &APonto) const
{
    for (qsizetype I = 0; I < FAreas.size(); ++I)
        if (FAreas[I].contains(APonto))
            return static_cast<int>(I % qMax<qsizetype>(1, FBarras.size()));
    return -1;
}

bool TGraficosExecucoes::event(QEvent *AEvento)
{
    if (AEvento->type() == QEvent::ToolTip) {
        const auto *E = static_cast<QHelpEvent *>(AEvento);
        const int I = BarraEm(E->pos());
        if (I >= 0)
            QToolTip::showText(E->globalPos(), Dica(FBarras[I]), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(AEvento);
}

void TGraficosExecucoes::paintEvent(QPaintEvent *)
{
    QPainter P(this);
    P.fillRect(rect(), TEstilo::Fundo);
    // Each paint appends its rectangles again, so the list has to start empty or it would grow and
    // keep outdated positions.
    FAreas.clear();
    const int Meio = width() / 2;
    const int Margem = 16;
    // In a widget 780 wide, both charts come out 368 wide, starting at 16 and 396, with 12 pixels
    // between them. The size chart must be drawn first, because BarraEm relies on both charts
    // adding their areas in the same bar order.
    DesenharGrafico(P, QRect(Margem, 4, Meio - Margem - 6, height() - 8), u"Tamanho do backup por execução (30 dias)"_s,
                    false);
    DesenharGrafico(P, QRect(Meio + 6, 4, width() - Meio - 6 - Margem, height() - 8),
                    u"Duração por execução (30 dias)"_s, true);
}

void TGraficosExecucoes::DesenharGrafico(QPainter &APintor, const QRect &AArea, const QString &ATitulo, bool ADuracao)
{
    APintor.setRenderHint(QPainter::Antialiasing, false);
    APintor.fillRect(AArea, TEstilo::Branco);
    APintor.setPen(TEstilo::Linha);
    // One pixel less each way, because drawRect puts its right and bottom lines just outside the
    // given size.
    APintor.drawRect(AArea.adjusted(0, 0, -1, -1));

    APintor.setFont(TEstilo::Fonte(8, true));
    APintor.setPen(TEstilo::TextoEscuro);
    const QRect Titulo(AArea.left() + 8, AArea.top() + 4, AArea.width() - 16, 16);
    APintor.drawText(Titulo, Qt::AlignLeft | Qt::AlignVCenter, ATitulo);

    // Picks the figure this chart shows, so that the scaling and drawing below are the same for
    // both charts.
    const auto Valor = [ADuracao](const TBarraExecucao &B) {
        return ADuracao ? static_cast<qint64>(B.Duracao) : B.TamanhoZip;
    };
    qint64 Maximo = 0;
    for (const TBarraExecucao &B : std::as_const(FBarras))
        Maximo = std::max(Maximo, Valor(B));
    APintor.setFont(TEstilo::Fonte(7));
    APintor.setPen(TEstilo::TextoApagado);
    APintor.drawText(Titulo, Qt::AlignRight | Qt::AlignVCenter,
                     FBarras.isEmpty() ? QString()
                                       : u"máx. "_s + (ADuracao ? Duracao(Maximo) : TLumivoUtil::FormatarBytes(Maximo)));

    // Plot area: under the title, with room above the bars for the marks.
    const QRect Plot(AArea.left() + 8, AArea.top() + 30, AArea.width() - 16, AArea.height() - 30 - 8);
    APintor.setPen(TEstilo::Linha);
    APintor.drawLine(Plot.bottomLeft(), Plot.bottomRight());
    if (FBarras.isEmpty()) {
        APintor.setPen(TEstilo::TextoApagado);
        APintor.drawText(Plot, Qt::AlignCenter, u"Nenhum backup nos últimos 30 dias."_s);
        return;
    }
    const int N = static_cast<int>(FBarras.size());
    // The runs spread over the whole width: column I spans [I, I + 1) steps.
    const double Passo = std::max(2.0, static_cast<double>(Plot.width()) / std::max(N, 1));
    // Leaves about 2 pixels between bars and limits the width to 1 to 14. On a plot 352 wide, 30
    // runs give a step of 11.73 and bars of 9; 10 runs give a step of 35.2 and bars of 14.
    const int Largura = std::clamp(static_cast<int>(Passo) - 2, 1, 14);
    for (int I = 0; I < N; ++I) {
        const int Inicio = Plot.left() + static_cast<int>(I * Passo);
        // Computed just like the next column's Inicio, so the columns meet without gap or overlap
        // even though rounding makes some a pixel wider, such as 0 to 11 and then 11 to 23.
        const int Fim = Plot.left() + static_cast<int>((I + 1) * Passo);
        const TBarraExecucao &B = FBarras[I];
        const qint64 V = Valor(B);
        // Scaled against the largest value: on a plot 78 high, a run with a quarter of the maximum
        // gets 19 pixels. When all values are zero, the test avoids dividing by zero.
        int Altura = Maximo > 0 ? static_cast<int>(static_cast<double>(V) / static_cast<double>(Maximo) * Plot.height())
                                : 0;
        Altura = std::max(Altura, 2);   // a run that held nothing still shows
        const int X = Inicio + (Fim - Inicio - Largura) / 2;
        // The + 1 makes the bar's last pixel row fall on the base line, whatever its height.
        const QRect Barra(X, Plot.bottom() - Altura + 1, Largura, Altura);
        APintor.fillRect(Barra, CorDoStatus(B.Status));
        if (B.Anomalia) {
            // A small amber triangle with a dark edge above the bar.
            const int Cx = X + Largura / 2;
            // Over a bar of full height the mark starts 9 pixels above the plot, still inside the
            // 10 pixels left free under the title.
            const int Topo = Barra.top() - 9;
            const QPoint Tri[3] = {QPoint(Cx, Topo), QPoint(Cx - 5, Topo + 8), QPoint(Cx + 5, Topo + 8)};
            APintor.setRenderHint(QPainter::Antialiasing, true);
            APintor.setPen(TEstilo::TextoEscuro);
            APintor.setBrush(TEstilo::Alerta);
            APintor.drawPolygon(Tri, 3);
            APintor.setBrush(Qt::NoBrush);
            APintor.setRenderHint(QPainter::Antialiasing, false);
        }
        // The whole column is the bar's hover area, so a low bar is easy to reach.
        FAreas << QRect(Inicio, Plot.top() - 12, Fim - Inicio, Plot.height() + 12);
    }
}
