#include "ui/comum/Visual.h"

#include "ui/comum/Estilo.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>

using namespace Qt::StringLiterals;

namespace TVisual {

QFont FontePx(int APixels, bool ANegrito)
{
    QFont F = TEstilo::Fonte(9, ANegrito);
    F.setPixelSize(APixels);
    return F;
}

void Fundo(QWidget *AWidget, const QColor &ACor)
{
    QPalette P = AWidget->palette();
    P.setColor(QPalette::Window, ACor);
    AWidget->setPalette(P);
    AWidget->setAutoFillBackground(true);
}

void CorTexto(QLabel *ALabel, const QColor &ACor)
{
    QPalette P = ALabel->palette();
    P.setColor(QPalette::WindowText, ACor);
    ALabel->setPalette(P);
}

void BotaoPlano(QAbstractButton *ABotao, const QColor &AFundo, const QColor &ATexto, bool ANegrito)
{
    ABotao->setCursor(Qt::PointingHandCursor);
    ABotao->setFont(FontePx(12, ANegrito));
    ABotao->setStyleSheet(u"QAbstractButton { background-color: %1; color: %2; border: none; padding: 0 6px; }"
                          "QAbstractButton:hover { background-color: %3; }"
                          "QAbstractButton:disabled { background-color: %4; color: %5; }"_s
                              .arg(TEstilo::Hex(AFundo), TEstilo::Hex(ATexto), TEstilo::Hex(AFundo.darker(110)),
                                   TEstilo::Hex(TEstilo::Linha), TEstilo::Hex(TEstilo::TextoApagado)));
}

void ListaRelatorio(QTableView *ALista)
{
    ALista->setShowGrid(true);
    ALista->setSelectionBehavior(QAbstractItemView::SelectRows);
    ALista->setSelectionMode(QAbstractItemView::SingleSelection);
    ALista->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ALista->setWordWrap(false);
    ALista->verticalHeader()->hide();
    ALista->verticalHeader()->setDefaultSectionSize(22);
    ALista->horizontalHeader()->setHighlightSections(false);
    ALista->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette P = ALista->palette();
    for (const auto Papel : {QPalette::Highlight, QPalette::HighlightedText})
        P.setColor(QPalette::Inactive, Papel, P.color(QPalette::Active, Papel));
    P.setColor(QPalette::Base, TEstilo::Branco);
    ALista->setPalette(P);
}

QComboBox *ListaEscolha(QWidget *APai, const QString &ANome, int ALargura, const QStringList &AItens)
{
    auto *Lista = new QComboBox(APai);
    Lista->setObjectName(ANome);
    Lista->setEditable(false);
    Lista->setFixedWidth(ALargura);
    Lista->addItems(AItens);
    Lista->setCurrentIndex(0);
    return Lista;
}

} // namespace TVisual
