#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

class QLabel;

// The logo area of a window's sidebar: the program's logo scaled
// proportionally and centred on white, or, when the logo cannot be loaded,
// an accent-green area with the program's name and subtitle.
class TAreaLogo : public QWidget
{
    Q_OBJECT
public:
    using TCarregador = std::function<bool(QImage &AImagem)>;

    explicit TAreaLogo(QWidget *AParent = nullptr);

    // True when the logo picture is shown (false: the green fallback).
    bool ComLogo() const { return FComLogo; }

    // Test seam: replaces the logo loader (empty = the program's resource).
    static void DefinirCarregador(TCarregador ACarregador);

protected:
    void resizeEvent(QResizeEvent *AEvento) override;

private:
    void Montar();

    QImage FLogo;
    bool FComLogo = false;
    QLabel *FImagem = nullptr;
    QLabel *FNome = nullptr;
    QLabel *FSubtitulo = nullptr;
};
