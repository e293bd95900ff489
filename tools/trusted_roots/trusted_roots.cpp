// Builds the trusted-roots block of "ui.dll" from a PEM bundle of certificates: for each one a
// name line (its subject's common name, else its organisation) and its PEM block, the whole
// compressed with zlib at level 9.
//
//   trusted_roots <bundle.pem> <output>

#include "platform/trust_store.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace
{

// Returns the entry as UTF-8, or an empty string that makes main try the next kind of name. Line
// breaks turn into spaces because a break inside a name would split its record in the output.
std::string NameEntry(X509_NAME *subject, int nid)
{
    std::string text = CertNameEntry(subject, nid).toStdString();
    // A name is one line.
    for (char &c : text) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return text;
}

std::string PemOf(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    // The pointer refers to memory owned by the BIO, so the text is copied into the string before
    // BIO_free.
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(size));
    BIO_free(bio);
    return pem;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: trusted_roots <bundle.pem> <output>\n";
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    std::stringstream bundle;
    bundle << input.rdbuf();
    if (!input) {
        std::cerr << "trusted_roots: can't read " << argv[1] << "\n";
        return 1;
    }
    const std::string pemText = bundle.str();
    // The BIO reads pemText in place without copying it, so the string must stay alive and
    // unchanged until BIO_free.
    BIO *bio = BIO_new_mem_buf(pemText.data(), int(pemText.size()));
    std::string text;
    int count = 0;
    while (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // The subject belongs to the certificate and is not freed separately; it is used only
        // before X509_free.
        X509_NAME *subject = X509_get_subject_name(cert);
        std::string name = NameEntry(subject, NID_commonName);
        if (name.empty())
            name = NameEntry(subject, NID_organizationName);
        // The last fallback. If this is empty too, the record starts with an empty name line.
        if (name.empty())
            name = NameEntry(subject, NID_organizationalUnitName);
        text += name + "\r\n" + PemOf(cert) + "\r\n";
        X509_free(cert);
        ++count;
    }
    BIO_free(bio);
    // Reading past the last certificate leaves an error in OpenSSL's queue even in a normal run,
    // so it is dropped. An empty input file also gets this far and is caught by the count below.
    ERR_clear_error();
    if (count == 0) {
        std::cerr << "trusted_roots: no certificate in " << argv[1] << "\n";
        return 1;
    }

    // compressBound gives the worst-case size. compress2 takes packedSize as the room available
    // and replaces it with the bytes written, to which the buffer is then cut.
    uLongf packedSize = compressBound(uLong(text.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef *>(text.data()), uLong(text.size()), 9) != Z_OK) {
        std::cerr << "trusted_roots: compression failed\n";
        return 1;
    }
    packed.resize(packedSize);
    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output.write(packed.data(), std::streamsize(packed.size()));
    // Closing before the test flushes buffered data, so a late write error is seen too and the
    // partial file is removed.
    output.close();
    if (!output) {
        std::cerr << "trusted_roots: can't write " << argv[2] << "\n";
        std::remove(argv[2]);
        return 1;
    }
    std::cout << "trusted_roots: " << count << " roots\n";
    return 0;
}
