#!/bin/sh
# Signs Windows programs with Authenticode (osslsigncode), in place:
#   scripts/sign-windows.sh <folder for the test certificate> <file>...
# TOLVANE_SIGN_CERT and TOLVANE_SIGN_KEY (PEM) name the deployer's certificate
# and key; without them a self-signed test certificate is made in the folder
# once, so that the signing step runs on every build. Windows trusts a file
# signed with it only where that certificate was added to the trusted ones.
set -eu
folder=$1
shift
cert=${TOLVANE_SIGN_CERT:-}
key=${TOLVANE_SIGN_KEY:-}
if [ -z "$cert" ] || [ -z "$key" ]; then
    cert="$folder/test-signing.crt"
    key="$folder/test-signing.key"
    if [ ! -f "$cert" ] || [ ! -f "$key" ]; then
        mkdir -p "$folder"
        openssl req -x509 -newkey rsa:3072 -nodes -sha256 -days 365 \
            -subj "/CN=Tolvane test signing (not trusted)" \
            -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
            -keyout "$key" -out "$cert" 2>/dev/null
        chmod 600 "$key"
    fi
fi
for file in "$@"; do
    signed="$file.signed"
    rm -f "$signed"
    osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n Tolvane -in "$file" -out "$signed" >/dev/null
    mv "$signed" "$file"
    osslsigncode verify -CAfile "$cert" -in "$file" >/dev/null
    echo "Signed: $file ($(openssl x509 -in "$cert" -noout -subject))"
done
