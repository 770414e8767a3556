<?php
/**
 * What every vrk_ resource shares: the Webservice's specific-management interface, the JSON
 * answer whatever output format was asked, and the refusals in the shapes the program reads.
 * A resource implements answer(); the front controller calls serve() the same way.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

abstract class WebserviceSpecificManagementVrkResource implements WebserviceSpecificManagementInterface
{
    /** @var WebserviceOutputBuilder */
    protected $objOutput;
    /** @var WebserviceRequest */
    protected $wsObject;
    /** @var string */
    protected $output = '';

    /**
     * @param VrkBridgeQuery $query
     * @param string $method
     * @param string $body the request body (POST)
     *
     * @return string the JSON answer
     *
     * @throws VrkBridgeBadQuery|VrkBridgeRefusal
     */
    abstract public function answer(VrkBridgeQuery $query, $method, $body);

    /** @return array{0: int, 1: string|VrkBridgeStream} status and JSON body (a large one streamed) */
    public function serve($method, array $params, $body)
    {
        return VrkBridgeAnswer::serve(VrkBridgeAnswer::WEBSERVICE, $this, $method, $params, $body);
    }

    public function setObjectOutput(WebserviceOutputBuilder $obj)
    {
        $this->objOutput = $obj;

        return $this;
    }

    public function getObjectOutput()
    {
        return $this->objOutput;
    }

    public function setWsObject(WebserviceRequest $obj)
    {
        $this->wsObject = $obj;

        return $this;
    }

    public function getWsObject()
    {
        return $this->wsObject;
    }

    public function manage()
    {
        $method = $this->wsObject->method;
        VrkBridgeLimits::guard();
        $body = in_array($method, ['POST', 'PUT', 'PATCH'], true) ? VrkBridgeBody::read() : '';
        if ($body === null) {
            list($status, $this->output) = VrkBridgeBody::tooBig(VrkBridgeAnswer::WEBSERVICE);
        } else {
            if (strncmp($body, 'xml=', 4) === 0) {
                $body = substr($body, 4);
            }
            list($status, $this->output) = $this->serve($method, (array) $this->wsObject->urlFragments, $body);
        }
        if ($this->output instanceof VrkBridgeStream) {
            // a large answer goes out as it is made, past the platform's buffer of the whole
            $this->output->send();
            exit;
        }
        self::setStatus($this->objOutput, $status);
        $this->objOutput->setHeaderParams('Content-Type', 'application/json;charset=utf-8');
    }

    public function getContent()
    {
        return $this->output;
    }

    /** The output builder knows a fixed list of statuses; 413 (a bulk body too big) is set by hand. */
    private static function setStatus(WebserviceOutputBuilder $out, $status)
    {
        $out->setStatus($status);
        if ($status === 413) {
            $line = (isset($_SERVER['SERVER_PROTOCOL']) ? $_SERVER['SERVER_PROTOCOL'] : 'HTTP/1.1') . ' 413 Payload Too Large';
            $set = function () use ($line) {
                $this->status = $line;
            };
            \Closure::bind($set, $out, 'WebserviceOutputBuilder')->__invoke();
        }
    }
}
