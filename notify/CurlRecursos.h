#pragma once

#include <curl/curl.h>

#include <memory>

// Owners of libcurl handles, released on every path.
struct TLiberaCurl
{
    void operator()(CURL *C) const { curl_easy_cleanup(C); }
};
struct TLiberaLista
{
    void operator()(curl_slist *L) const { curl_slist_free_all(L); }
};
using TCurl = std::unique_ptr<CURL, TLiberaCurl>;
using TLista = std::unique_ptr<curl_slist, TLiberaLista>;

// Collects setopt failures so a single check reports the first one.
class TOpcoesCurl
{
public:
    explicit TOpcoesCurl(CURL *C) : FCurl(C) {}
    template <typename T>
    void Definir(CURLoption AOpcao, T AValor)
    {
        const CURLcode R = curl_easy_setopt(FCurl, AOpcao, AValor);
        if (R != CURLE_OK && FPrimeiroErro == CURLE_OK)
            FPrimeiroErro = R;
    }
    CURLcode Erro() const { return FPrimeiroErro; }

private:
    CURL *FCurl;
    CURLcode FPrimeiroErro = CURLE_OK;
};
