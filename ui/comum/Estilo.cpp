/*
 * Turns the shared colours into style sheet text and the shared font families into a ready QFont,
 * which AplicarFonte then sets on a window when one is given.
 */
#include "ui/comum/Estilo.h"

#include <QStringList>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace TEstilo {

QString Hex(const QColor &ACor)
{
    return ACor.name(QColor::HexRgb).toUpper();
}

QStringList Familias()
{
    return {u"Segoe UI"_s, u"Noto Sans"_s, u"DejaVu Sans"_s, u"Noto Color Emoji"_s};
}

QFont Fonte(int APontos, bool ANegrito)
{
    QFont F;
    F.setFamilies(Familias());
    F.setPointSize(APontos);
    F.setBold(ANegrito);
    return F;
}

void AplicarFonte(QWidget *AJanela, int APontos)
{
    if (AJanela)
        AJanela->setFont(Fonte(APontos));
}

} // namespace TEstilo
